#include "launcher/commands/game.hpp"

#include "launcher/game/launch.hpp"
#include "launcher/game/status.hpp"

namespace morvane::commands {

void register_game_commands(Router& router, updater::InstallFolder install_folder) {
  router.add("get_game_status", [install_folder](CommandContext&) -> Result<Json> {
    auto status = game::get_game_status(install_folder);
    if (!status) return std::unexpected(std::move(status.error()));
    return game::to_json(*status);
  });
  router.add("launch_game", [install_folder](CommandContext& context) -> Result<Json> {
    auto launched = game::launch_game(context.state, context.events, install_folder);
    if (!launched) return std::unexpected(std::move(launched.error()));
    return Json(nullptr);
  });
}

}  // namespace morvane::commands
