#pragma once
// The start-up work every front end (window, command line) runs once, after
// logging is set up and before the first command is served.

namespace morvane {

/// Writes the "starting" line and the endpoint report, resolving the
/// endpoints if nothing has asked for them yet.
void log_startup_report();

}  // namespace morvane
