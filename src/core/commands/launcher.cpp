/*
 * Registers the command that answers the launcher configuration, looking the endpoints up on each
 * call.
 */
#include "core/commands/launcher.hpp"

#include "core/config.hpp"

namespace morvane::commands {

void register_launcher_commands(Router& router) {
  router.add("get_launcher_config",
             [](CommandContext&) -> Result<Json> { return config::launcher_config(config::endpoints()); });
}

}  // namespace morvane::commands
