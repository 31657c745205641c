#pragma once
// `morvane call COMMAND [JSON-ARGS]`: one back-end call from a script.

#include <cstdio>
#include <optional>
#include <string>

#include "cli/backend.hpp"

namespace morvane::cli {

/// Runs one command with the arguments given as a JSON object text (none:
/// no arguments). Prints the answer's value, or its error (the error object,
/// or the refusal text as a JSON string), as one line of JSON to `out` and
/// answers the exit code of exit_codes.hpp. Arguments that are not a JSON
/// object are refused with kExitUsage and a message on standard error.
int run_call(Backend& backend, const std::string& command, const std::optional<std::string>& args_text, std::FILE* out);

}  // namespace morvane::cli
