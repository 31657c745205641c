#pragma once
// `morvane bridge`: the bridge protocol over standard input and output.

#include <cstdio>
#include <istream>

#include "cli/backend.hpp"

namespace morvane::cli {

/// Reads one request per line from `in` until its end, and writes every
/// answer and event as one line of JSON to `out`, nothing else. Calls run
/// concurrently. At the end of input, waits for the calls still running
/// and answers 0. A quit_launcher or restart_launcher call ends the process
/// as soon as its answer is written, with the code the command asked for.
int run_bridge(Backend& backend, std::istream& in, std::FILE* out);

}  // namespace morvane::cli
