#pragma once
// Commands about the game itself.

#include "foundation/task_pool.hpp"
#include "launcher/commands/router.hpp"
#include "launcher/install_folder.hpp"
#include "platform/file_ops.hpp"

namespace morvane::commands {

/// Registers `get_game_status` (the GameStatus object of the install
/// folder) and `launch_game` (starts the installed game; null once its
/// process exists). Files come from `file_ops`; the status is read on
/// `blocking`. Both must outlive the router.
void register_game_commands(Router& router, updater::InstallFolder install_folder, platform::FileOpsFactory& file_ops,
                            TaskPool& blocking);

}  // namespace morvane::commands
