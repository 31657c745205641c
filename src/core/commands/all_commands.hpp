#pragma once
// Every command the page can call, registered in one router: the window
// and the command line both serve exactly this set.

#include "core/commands/router.hpp"
#include "core/config.hpp"

namespace morvane::commands {

/// `endpoints` are the running program's, resolved once at its start.
void register_all_commands(Router& router, const config::EndpointConfig& endpoints);

}  // namespace morvane::commands
