#pragma once
// What Ctrl-C does while a command runs: the first press asks the running
// check, update or repair to stop (cancel_update) and lets it end cleanly,
// so staged downloads survive for the next run; a second press, or a press
// during a command that cannot be cancelled, ends the process at once.

#include "cli/backend.hpp"

namespace morvane::cli {

enum class OnInterrupt {
  Cancel,  ///< the command is a long operation that cancel_update stops
  Exit,    ///< nothing to stop cleanly: end at once
};

/// Installs the behaviour for the rest of the process; cancelling goes
/// through `backend`.
void handle_interrupts(Backend& backend, OnInterrupt behaviour);

}  // namespace morvane::cli
