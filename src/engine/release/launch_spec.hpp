#pragma once
// How to start the game: announced by the manifest, kept by the installed
// state, read the same way from both.

#include <string>
#include <vector>

namespace morvane::util {
class JsonObjectView;
}

namespace morvane::updater {

/// How to start the game; copied unchanged into the installed state.
struct LaunchSpec {
  std::string executable;               ///< manifest path
  std::string working_directory = ".";  ///< manifest path; "." is the install folder
  std::vector<std::string> arguments;

  friend bool operator==(const LaunchSpec&, const LaunchSpec&) = default;
};

/// Reads a "launch" object inside a document being decoded (see
/// util::decode_json): `executable` required, `workingDirectory` and
/// `arguments` optional. Its faults are the decoding's own.
LaunchSpec read_launch_spec(const util::JsonObjectView& object);

}  // namespace morvane::updater
