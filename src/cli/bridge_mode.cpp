#include "cli/bridge_mode.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "bridge/protocol.hpp"
#include "cli/backend.hpp"
#include "core/json.hpp"
#include "platform/console.hpp"

namespace morvane::cli {

namespace {

/// The calls that may end the process, by request id, so that the process
/// ends right after writing their answer and not before.
class ExitWatch {
 public:
  void note_request(std::string_view line) {
    auto request = bridge::parse_request(line);
    if (!request || (request->cmd != "quit_launcher" && request->cmd != "restart_launcher")) return;
    std::lock_guard lock(mutex_);
    ids_.push_back(request->id);
    watching_.store(true);
  }

  void request_exit(int code) {
    code_.store(code);
    requested_.store(true);
  }

  /// Called after each line is written: ends the process when the line is
  /// the answer of a call that asked to end it.
  void after_line(const std::string& line) {
    if (!watching_.load()) return;
    Json written = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!written.is_object() || !written.contains("id") || written.contains("event")) return;
    std::lock_guard lock(mutex_);
    for (auto it = ids_.begin(); it != ids_.end(); ++it) {
      if (*it != written["id"]) continue;
      ids_.erase(it);
      if (requested_.load()) platform::exit_now(code_.load());
      break;
    }
    watching_.store(!ids_.empty());
  }

 private:
  std::mutex mutex_;
  std::vector<Json> ids_;
  std::atomic<bool> watching_{false};
  std::atomic<bool> requested_{false};
  std::atomic<int> code_{0};
};

}  // namespace

int run_bridge(std::istream& in, std::FILE* out) {
  // Never destroyed: game watchers may emit into the dispatcher's queue
  // after input ends (see backend.hpp).
  static auto* exit_watch = new ExitWatch();
  static auto* dispatcher = new bridge::Dispatcher(
      backend().router, backend().state,
      [out](const std::string& line) {
        // A failed write (the reader went away) is not retried; the calls
        // still run to their end.
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
        std::fflush(out);
        exit_watch->after_line(line);
      },
      [](int code) { exit_watch->request_exit(code); });

  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    exit_watch->note_request(line);
    dispatcher->handle(line);
  }
  dispatcher->wait_idle();
  return 0;
}

}  // namespace morvane::cli
