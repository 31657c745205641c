#pragma once
// What every command handler receives besides its JSON arguments: the
// shared state, the way back to the page, and the way to end the program
// that hosts the back end (the window or the command line).

#include <functional>

#include "launcher/events.hpp"
#include "launcher/launcher_state.hpp"

namespace morvane::commands {

struct CommandContext {
  LauncherState& state;
  EventSink& events;
  /// Asks the host to end the application with this exit code once the
  /// current answer is delivered. Hosts that cannot end set their own.
  std::function<void(int exit_code)> request_exit = [](int) {};
};

}  // namespace morvane::commands
