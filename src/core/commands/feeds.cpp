/*
 * Registers the two feed commands; each handler captures its URL at registration and fetches it
 * anew on every call.
 */
#include "core/commands/feeds.hpp"

#include "core/feeds.hpp"

namespace morvane::commands {

void register_feeds_commands(Router& router, const config::EndpointConfig& endpoints) {
  router.add("get_news", [url = endpoints.news_url](CommandContext&) { return feeds::fetch_feed(url); });
  router.add("get_server_status", [url = endpoints.status_url](CommandContext&) { return feeds::fetch_feed(url); });
}

}  // namespace morvane::commands
