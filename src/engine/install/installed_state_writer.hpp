#pragma once
// The text of installed.json.

#include <string>

#include "engine/install/installed_state.hpp"
#include "foundation/error.hpp"

namespace morvane::updater {

/// installed.json's text for `state`: pretty-printed with two spaces per
/// level, keys in their fixed order, files in the order held (record_state
/// sorts them), no line end after the final brace. other when a text is not
/// valid UTF-8.
Result<std::string> serialize_state(const InstalledState& state);

}  // namespace morvane::updater
