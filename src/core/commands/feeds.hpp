#pragma once
// Commands that fetch documents for display.

#include "core/commands/router.hpp"

namespace morvane::commands {

/// Registers `get_news` and `get_server_status`: each answers its
/// document as parsed JSON, unchanged.
void register_feeds_commands(Router& router);

}  // namespace morvane::commands
