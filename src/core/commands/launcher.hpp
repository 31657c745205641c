#pragma once
// Commands about the launcher itself.

#include "core/commands/router.hpp"

namespace morvane::commands {

void register_launcher_commands(Router& router);

}  // namespace morvane::commands
