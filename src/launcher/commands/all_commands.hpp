#pragma once
// Every command the page can call, registered in one router: the window
// and the command line both serve exactly this set.

#include "launcher/commands/router.hpp"
#include "launcher/commands/services.hpp"

namespace morvane::commands {

void register_all_commands(Router& router, const Services& services);

}  // namespace morvane::commands
