/*
 * Fills one router by handing it to the registration function of each command group in turn, along
 * with the settings that group needs.
 */
#include "core/commands/all_commands.hpp"

#include <utility>

#include "core/commands/diagnostics.hpp"
#include "core/commands/feeds.hpp"
#include "core/commands/game.hpp"
#include "core/commands/launcher.hpp"
#include "core/commands/settings.hpp"
#include "core/commands/updater.hpp"

namespace morvane::commands {

void register_all_commands(Router& router, const config::EndpointConfig& endpoints) {
  register_launcher_commands(router, LauncherCommandOptions::for_this_process(endpoints));
  register_settings_commands(router);
  updater::OperationEnvironment environment;
  environment.endpoints = endpoints;
  // The environment is built just for this call and not used again here, so it is moved in.
  register_updater_commands(router, std::move(environment));
  register_game_commands(router);
  register_feeds_commands(router, endpoints);
  register_diagnostics_commands(router);
}

}  // namespace morvane::commands
