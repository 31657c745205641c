#pragma once
// The back end as the command-line program holds it: its services, every
// command in one router and the one LauncherState, made once by main() and
// handed to the mode that runs.
//
// It is never destroyed: a game watcher thread started by launch_game
// keeps emitting into the event sink it was given after main() returns, so
// the back end and the sinks handed to commands must live as long as the
// process.

#include <functional>
#include <string_view>

#include "foundation/error.hpp"
#include "foundation/json.hpp"
#include "foundation/task_pool.hpp"
#include "launcher/commands/router.hpp"
#include "launcher/commands/services.hpp"
#include "launcher/events.hpp"
#include "launcher/launcher_state.hpp"
#include "platform/file_ops.hpp"

namespace morvane::cli {

/// An EventSink that drops every event.
class NoEvents final : public EventSink {
 public:
  void emit(std::string_view, Json) noexcept override {}
};

struct Backend {
  /// Registers every command with `services`.
  explicit Backend(commands::Services services);

  commands::Services services;
  commands::Router router;
  LauncherState state;
  NoEvents no_events;
};

/// The back end of the command line, on the program's file operations and
/// runtime (which must live as long). Fails as the services do: the HTTP
/// clients cannot be built.
Result<Backend*> make_backend(platform::FileOpsFactory& file_ops, Runtime& runtime);

/// Carries out one call on the calling thread; its events go to `events`.
/// `request_exit` receives the exit code a command asks for
/// (quit_launcher, restart_launcher).
commands::CallAnswer call_command(
    Backend& backend, std::string_view name, const Json& args, EventSink& events,
    std::function<void(int)> request_exit = [](int) {});

}  // namespace morvane::cli
