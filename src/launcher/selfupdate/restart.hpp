#pragma once
// Starting the launcher anew after a self-update.

#include <filesystem>
#include <optional>

#include "foundation/error.hpp"

namespace morvane::selfupdate {

/// Starts `program` with exactly the arguments "--wait-pid" and this
/// process's id, inheriting the working folder and environment, and does
/// not wait for it. Errors (self-update): "cannot locate the launcher" when
/// there is no program, "cannot start the new launcher: {error}".
Result<void> start_new_launcher(const std::optional<std::filesystem::path>& program);

}  // namespace morvane::selfupdate
