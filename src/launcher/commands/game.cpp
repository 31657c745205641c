/*
 * Connects the page to the game's status and launch functions, turning their results into JSON or
 * passing their error on. The handlers own a copy of the install folder but refer to the factory
 * and the pool.
 */
#include "launcher/commands/game.hpp"

#include "launcher/game/launch.hpp"
#include "launcher/game/status.hpp"

namespace morvane::commands {

void register_game_commands(Router& router, updater::InstallFolder install_folder, platform::FileOpsFactory& file_ops,
                            TaskPool& blocking) {
  router.add("get_game_status", [install_folder, &file_ops, &blocking](CommandContext&) -> Result<Json> {
    auto status = game::get_game_status(install_folder, file_ops, blocking);
    if (!status) return std::unexpected(std::move(status.error()));
    return game::to_json(*status);
  });
  router.add("launch_game", [install_folder, &file_ops](CommandContext& context) -> Result<Json> {
    // Launching also needs the shared state and the event sink, which come with each call's
    // context and so are not captured.
    auto launched = game::launch_game(context.state, context.events, install_folder, file_ops);
    if (!launched) return std::unexpected(std::move(launched.error()));
    return Json(nullptr);
  });
}

}  // namespace morvane::commands
