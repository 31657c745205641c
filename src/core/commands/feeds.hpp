#pragma once
// Commands that fetch documents for display.

#include "core/commands/router.hpp"
#include "core/config.hpp"

namespace morvane::commands {

/// Registers `get_news` and `get_server_status`: each answers the document
/// at its URL of `endpoints` as parsed JSON, unchanged.
void register_feeds_commands(Router& router, const config::EndpointConfig& endpoints);

}  // namespace morvane::commands
