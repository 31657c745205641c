#include "cli/bridge_mode.hpp"

#include <string>

#include "bridge/dispatcher.hpp"
#include "cli/backend.hpp"
#include "platform/console.hpp"

namespace morvane::cli {

int run_bridge(Backend& backend, std::istream& in, std::FILE* out) {
  // Never destroyed: game watchers may emit into the dispatcher's queue
  // after input ends (see backend.hpp).
  auto* dispatcher = new bridge::Dispatcher(
      backend.router, backend.state, backend.services.runtime.commands,
      [out](const std::string& line) {
        // A failed write (the reader went away) is not retried; the calls
        // still run to their end.
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
        std::fflush(out);
      },
      // Called once the answer of a quit or restart call is out.
      [](int code) { platform::exit_now(code); });

  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    dispatcher->handle(line);
  }
  dispatcher->wait_idle();
  return 0;
}

}  // namespace morvane::cli
