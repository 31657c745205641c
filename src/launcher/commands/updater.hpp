#pragma once
// Commands of the game updater: the three long operations and their
// cancellation.

#include "launcher/commands/router.hpp"
#include "launcher/orchestrator.hpp"

namespace morvane::commands {

/// Registers `check_for_game_update`, `update_game`, `repair_game` and
/// `cancel_update`. Each long operation reports its phases and progress as
/// events through the context's event sink. `environment` is what the
/// operations take from the world around them.
void register_updater_commands(Router& router, updater::OperationEnvironment environment);

}  // namespace morvane::commands
