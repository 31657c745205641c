#pragma once
// The start-up work every front end (window, command line) runs once, after
// logging is set up and before the first command is served.

#include "launcher/config.hpp"

namespace morvane {

/// Writes the "starting" line and the report of the endpoints in use.
void log_startup_report(const config::EndpointConfig& endpoints);

}  // namespace morvane
