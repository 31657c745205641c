/*
 * Runs one command from its textual arguments and turns the answer into a printed line and an exit
 * status.
 */
#include "cli/call_mode.hpp"

#include <fmt/core.h>

#include "cli/backend.hpp"
#include "cli/exit_codes.hpp"
#include "foundation/json.hpp"
#include "platform/platform.hpp"

namespace morvane::cli {

int run_call(Backend& backend, const std::string& command, const std::optional<std::string>& args_text,
             std::FILE* out) {
  Json args = nullptr;
  if (args_text) {
    // Bad JSON gives a discarded value instead of an exception, so one test covers both syntax
    // errors and non-objects such as [1].
    args = Json::parse(*args_text, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded() || !args.is_object()) {
      platform::write_stderr_line(
          fmt::format("morvane: the arguments must be one JSON object, for example "
                      "'{{\"path\": \"/games/morvane\"}}', not: {}",
                      *args_text));
      return kExitUsage;
    }
  }
  const auto answer = call_command(backend, command, args, backend.no_events);
  // Success and error alike are printed from value; only the exit status separates them.
  fmt::print(out, "{}\n", to_text(answer.value));
  std::fflush(out);
  return exit_code_for(answer);
}

}  // namespace morvane::cli
