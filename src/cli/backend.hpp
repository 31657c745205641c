#pragma once
// The back end as the command-line program holds it: every command in one
// router and the one LauncherState, for the life of the process.
//
// Both are created once and never destroyed: a game watcher thread started
// by launch_game keeps emitting into the event sink it was given after
// main() returns, so the sinks handed to commands must live as long.

#include <functional>
#include <string_view>

#include "foundation/json.hpp"
#include "launcher/commands/router.hpp"
#include "launcher/commands/services.hpp"
#include "launcher/config.hpp"
#include "launcher/events.hpp"
#include "launcher/launcher_state.hpp"

namespace morvane::cli {

struct Backend {
  /// The command line's endpoints, clients and settings, made with the back end.
  commands::Services services = commands::Services::for_this_process(config::Program::CommandLine);
  commands::Router router;
  LauncherState state;
};

/// The process's back end, with every command registered.
Backend& backend();

/// Carries out one call on the calling thread; its events go to `events`.
/// `request_exit` receives the exit code a command asks for
/// (quit_launcher, restart_launcher).
commands::CallAnswer call_command(
    std::string_view name, const Json& args, EventSink& events, std::function<void(int)> request_exit = [](int) {});

/// An EventSink that drops every event.
EventSink& no_events();

}  // namespace morvane::cli
