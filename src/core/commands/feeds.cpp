#include "core/commands/feeds.hpp"

#include "core/feeds.hpp"

namespace morvane::commands {

void register_feeds_commands(Router& router) {
  router.add("get_news", [](CommandContext&) { return feeds::get_news(); });
  router.add("get_server_status", [](CommandContext&) { return feeds::get_server_status(); });
}

}  // namespace morvane::commands
