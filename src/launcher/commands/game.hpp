#pragma once
// Commands about the game itself.

#include "launcher/commands/router.hpp"
#include "launcher/install_folder.hpp"

namespace morvane::commands {

/// Registers `get_game_status` (the GameStatus object of the install
/// folder) and `launch_game` (starts the installed game; null once its
/// process exists).
void register_game_commands(Router& router, updater::InstallFolder install_folder);

}  // namespace morvane::commands
