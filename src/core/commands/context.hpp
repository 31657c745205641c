#pragma once
// What every command handler receives besides its JSON arguments: the
// shared state and the way back to the page.

#include "core/events.hpp"
#include "core/launcher_state.hpp"

namespace morvane::commands {

struct CommandContext {
  LauncherState& state;
  EventSink& events;
};

}  // namespace morvane::commands
