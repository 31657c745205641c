#include "launcher/commands/all_commands.hpp"

#include <utility>

#include "launcher/commands/diagnostics.hpp"
#include "launcher/commands/feeds.hpp"
#include "launcher/commands/game.hpp"
#include "launcher/commands/launcher.hpp"
#include "launcher/commands/settings.hpp"
#include "launcher/commands/updater.hpp"

namespace morvane::commands {

void register_all_commands(Router& router, const Services& services) {
  register_launcher_commands(router, LauncherCommandOptions::for_this_process(services.endpoints, services.clients));
  register_settings_commands(router, services.settings, services.install_folder());
  updater::OperationEnvironment environment;
  environment.endpoints = services.endpoints;
  environment.clients = services.clients;
  environment.install_dir = services.install_folder();
  environment.bandwidth_limit = services.bandwidth_limit();
  register_updater_commands(router, std::move(environment));
  register_game_commands(router, services.install_folder());
  register_feeds_commands(router, services.endpoints, services.clients.documents);
  register_diagnostics_commands(router);
}

}  // namespace morvane::commands
