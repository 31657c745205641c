#pragma once
// Commands that fetch documents for display.

#include <memory>

#include "launcher/commands/router.hpp"
#include "launcher/config.hpp"
#include "net/http_client.hpp"

namespace morvane::commands {

/// Registers `get_news` and `get_server_status`: each answers the document
/// at its URL of `endpoints` as parsed JSON, unchanged, fetched through
/// `client`.
void register_feeds_commands(Router& router, const config::EndpointConfig& endpoints,
                             std::shared_ptr<net::HttpClient> client);

}  // namespace morvane::commands
