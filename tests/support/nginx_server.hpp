#pragma once
// nginx serving a folder on a free loopback port, for tests that want a
// real static file server (ranges, keep-alive, sendfile) rather than our
// own. The process runs in the foreground with its files (configuration,
// pid, logs, temporary folders) in a folder of its own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace morvane::testing {

class NginxServer {
 public:
  struct Options {
    /// Bytes per second per connection; 0 means unlimited.
    std::uint64_t limit_rate = 0;
  };

  /// Serves `root`; start() must be called before use.
  explicit NginxServer(std::filesystem::path root);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  /// The nginx program, or nothing when it is not installed.
  static std::optional<std::filesystem::path> program();

  /// Starts nginx (again, on the same port after a kill) and waits until it
  /// accepts connections. False when it could not be started; the reason
  /// is in error_log().
  bool start(Options options);
  /// Ends the process at once (SIGKILL), as a crash or pulled cable would:
  /// open transfers break off mid-body.
  void kill();

  std::uint16_t port() const { return port_; }
  /// "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path) const;
  /// The Range header of every request so far, "-" when absent, one a line.
  std::string access_log() const;
  std::string error_log() const;

 private:
  std::filesystem::path root_;
  TempDir prefix_;
  std::uint16_t port_ = 0;
  int pid_ = -1;
};

}  // namespace morvane::testing
