#pragma once
// Processes: starting programs, waiting for them, listing what runs, and
// handing a folder or address to the desktop's default handler.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace morvane::platform {

struct SpawnRequest {
  std::filesystem::path program;
  /// Passed in order, one argument each, after the program itself.
  std::vector<std::string> arguments;
  /// Absent: the launcher's own current folder.
  std::optional<std::filesystem::path> working_directory;
};

/// A process started by spawn_process. The environment and standard
/// streams are inherited. Dropping the object neither kills the process nor
/// waits for it: a game outlives the launcher.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  std::uint32_t pid() const noexcept { return pid_; }

  /// Blocks until the process ends and answers its 32-bit exit status. A
  /// process ended by a signal answers 128 + the signal number, as shells
  /// report it. Call at most once.
  std::expected<std::int32_t, std::error_code> wait();

 private:
  friend std::expected<ChildProcess, std::error_code> spawn_process(const SpawnRequest& request);
  explicit ChildProcess(std::uint32_t pid) : pid_(pid) {}
  std::uint32_t pid_ = 0;
  bool waited_ = false;
};

/// Starts a program. Fails when the program cannot be started at all
/// (missing, not executable, bad working folder), with the system's error.
std::expected<ChildProcess, std::error_code> spawn_process(const SpawnRequest& request);

/// Waits until the process with this id has ended or `limit` has passed.
/// Answers false when the process could not be watched at all (no such
/// process counts as already ended: true).
bool wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds limit);

struct ProcessEntry {
  std::uint32_t pid = 0;
  /// Full path of the process's executable image.
  std::string image_path;
};

/// Every process whose image path can be read; processes that cannot be
/// inspected are left out. Absent when the list itself cannot be taken.
std::optional<std::vector<ProcessEntry>> process_snapshot();

/// Shows a folder in the file browser, or opens a URL in the browser, with
/// the desktop's default handler. The error is the handler's own text.
std::expected<void, std::string> open_with_default_handler(const std::string& path_or_url);

/// Lets the owner run the file (downloaded files carry no execute
/// permission here).
std::expected<void, std::error_code> make_executable(const std::filesystem::path& path);

}  // namespace morvane::platform
