/*
 * Fills a LaunchSpec from a JSON object already being decoded; no path is checked here, as
 * validate_manifest does that later.
 */
#include "engine/release/launch_spec.hpp"

#include <utility>

#include "foundation/strict_json.hpp"

namespace morvane::updater {

LaunchSpec read_launch_spec(const util::JsonObjectView& object) {
  LaunchSpec launch;
  launch.executable = object.string("executable");
  // When absent, the default "." stays, which check_launch exempts from the path rule.
  if (auto working_directory = object.optional_string("workingDirectory")) {
    launch.working_directory = std::move(*working_directory);
  }
  // An absent member leaves the list empty.
  if (auto arguments = object.optional_array("arguments")) {
    launch.arguments.reserve(arguments->size());
    arguments->for_each([&](util::JsonView argument) { launch.arguments.push_back(argument.as_string()); });
  }
  return launch;
}

}  // namespace morvane::updater
