#include "core/commands/all_commands.hpp"

#include "core/commands/diagnostics.hpp"
#include "core/commands/feeds.hpp"
#include "core/commands/game.hpp"
#include "core/commands/launcher.hpp"
#include "core/commands/settings.hpp"
#include "core/commands/updater.hpp"

namespace morvane::commands {

void register_all_commands(Router& router) {
  register_launcher_commands(router);
  register_settings_commands(router);
  register_updater_commands(router);
  register_game_commands(router);
  register_feeds_commands(router);
  register_diagnostics_commands(router);
}

}  // namespace morvane::commands
