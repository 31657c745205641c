/*
 * Fills the router one command group after another, handing each group the parts of Services it
 * works with. Several handlers keep the file operations factory and the blocking pool by
 * reference, so both must outlive the router. Command names have to differ across all groups,
 * since Router::add_raw() throws on a name already taken.
 */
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
  register_launcher_commands(
      router, LauncherCommandOptions::for_this_process(services.endpoints, services.clients, services.file_ops));
  register_settings_commands(router, services.settings, services.install_folder(), services.file_ops);
  register_updater_commands(router, {.endpoints = services.endpoints,
                                     .clients = services.clients,
                                     .install_dir = services.install_folder(),
                                     .bandwidth_limit = services.bandwidth_limit(),
                                     .file_ops = services.file_ops,
                                     .blocking = services.runtime.blocking});
  register_game_commands(router, services.install_folder(), services.file_ops, services.runtime.blocking);
  // The feeds are small documents for display, so this group gets the documents client and not the
  // one for downloads.
  register_feeds_commands(router, services.endpoints, services.clients.documents);
  register_diagnostics_commands(router, services.file_ops);
}

}  // namespace morvane::commands
