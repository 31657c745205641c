#pragma once
// Commands that help the player look at the launcher's own files.

#include "launcher/commands/router.hpp"

namespace morvane::commands {

/// Registers `open_logs_directory`: creates the logs folder when missing
/// and shows it in the file browser; null on success.
void register_diagnostics_commands(Router& router);

}  // namespace morvane::commands
