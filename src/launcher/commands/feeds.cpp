/*
 * Serves both feeds through one client. Each handler captures its own URL and a share of the
 * client, so registration leaves nothing tied to the caller's `endpoints`.
 */
#include "launcher/commands/feeds.hpp"

#include "launcher/feeds.hpp"

namespace morvane::commands {

void register_feeds_commands(Router& router, const config::EndpointConfig& endpoints,
                             std::shared_ptr<net::HttpClient> client) {
  router.add("get_news", [url = endpoints.news_url, client](CommandContext&) { return feeds::fetch_feed(*client, url); });
  router.add("get_server_status",
             [url = endpoints.status_url, client](CommandContext&) { return feeds::fetch_feed(*client, url); });
}

}  // namespace morvane::commands
