#pragma once
// The built `morvane` program, started as a user or a front end would:
// its own environment, standard input and output on pipes, standard error
// kept in a file for the failure report.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.hpp"

namespace morvane::e2e {

using namespace std::chrono_literals;

/// Generous bound for anything an end-to-end test waits for.
inline constexpr auto kWaitBound = 120s;

/// The environment of a child: the test's own, with MORVANE_* variables
/// dropped, then `overrides` applied.
using Environment = std::map<std::string, std::string>;

/// One run of the program.
class CliProcess {
 public:
  /// Starts `morvane` with these arguments.
  CliProcess(const std::vector<std::string>& arguments, const Environment& overrides,
             const std::filesystem::path& stderr_file);
  /// Starts another program.
  CliProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
             const Environment& overrides, const std::filesystem::path& stderr_file);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  /// Writes one line to the program's standard input.
  void write_line(const std::string& line);
  void close_input();

  /// Standard output so far, one entry per line.
  std::vector<std::string> lines();
  /// Waits until some line satisfies `match`, and answers it.
  std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& match);
  /// Waits until standard output ends (the program closed it or ended).
  void wait_output_end();

  /// Waits for the program to end; its exit status (128 + N for signal N).
  int wait_exit();
  /// Ends it at once, as a crash or a power cut would.
  void kill();
  /// Sends Ctrl-C's signal.
  void interrupt();

  std::string stderr_text() const;

 private:
  void read_output();

  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::filesystem::path stderr_file_;
  std::optional<int> exit_status_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool output_ended_ = false;
  std::thread reader_;
};

/// The program's answer to one command line.
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

/// Runs `morvane` to its end with empty standard input; standard error is
/// kept in a new file under `scratch`.
RunResult run_cli(const std::vector<std::string>& arguments, const Environment& overrides,
                  const std::filesystem::path& scratch);
/// The same for another program; `input`, when not empty, is written to its
/// standard input as one line before it is closed.
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const Environment& overrides, const std::filesystem::path& scratch,
                      const std::string& input = {});

/// A front end speaking the bridge protocol to `morvane bridge`.
class BridgeClient {
 public:
  BridgeClient(const Environment& overrides, const std::filesystem::path& stderr_file);

  /// Sends a request and answers its id; the answer arrives later.
  std::int64_t send(const std::string& cmd, const Json& args = Json::object());
  /// Waits for the answer to request `id` (null after the wait bound).
  Json answer(std::int64_t id);
  /// send() and answer() in one.
  Json call(const std::string& cmd, const Json& args = Json::object());

  /// Waits for the first event `name` (from the start of the session) whose
  /// payload satisfies `match`, counting from event number `from`.
  std::optional<Json> wait_event(
      const std::string& name, const std::function<bool(const Json&)>& match = [](const Json&) { return true; },
      std::size_t from = 0);
  /// Every event so far, in order: {"event": ..., "payload": ...}.
  std::vector<Json> events();
  /// Phases announced so far, in order, from event number `from`.
  std::vector<std::string> phases(std::size_t from = 0);

  CliProcess& process() { return process_; }

 private:
  std::vector<Json> parsed();

  CliProcess process_;
  std::int64_t next_id_ = 1;
};

}  // namespace morvane::e2e
