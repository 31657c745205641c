#pragma once
// Commands that help the player look at the launcher's own files.

#include "launcher/commands/router.hpp"
#include "platform/file_ops.hpp"

namespace morvane::commands {

/// Registers `open_logs_directory`: creates the logs folder when missing
/// and shows it in the file browser; null on success. `file_ops` must
/// outlive the router.
void register_diagnostics_commands(Router& router, platform::FileOpsFactory& file_ops);

}  // namespace morvane::commands
