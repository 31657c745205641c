// POSIX implementation of processes: posix_spawn, waitpid, pidfd and /proc.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "foundation/error.hpp"
#include "foundation/log.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace morvane::platform {

namespace {

std::error_code system_error(int value) noexcept { return {value, std::system_category()}; }

/// The status a shell would report: the exit code, or 128 + the signal.
std::int32_t decode_wait_status(int status) noexcept {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

std::expected<std::int32_t, std::error_code> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(system_error(errno));
  }
  return decode_wait_status(status);
}

enum class WaitOutcome { Ended, TimedOut, Unwatchable };

/// Polls with kill(pid, 0) where pidfds are unavailable. A zombie child
/// still answers here, so this path is only a fallback.
WaitOutcome poll_until_gone(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  constexpr auto kStep = std::chrono::milliseconds(50);
  for (;;) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return WaitOutcome::Ended;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return WaitOutcome::TimedOut;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kStep, deadline - now));
  }
}

/// Waits until `pid` has ended (a zombie counts as ended) or the deadline.
/// glibc 2.36 declares pidfd_open without C linkage for C++ callers, so the
/// system call is made directly.
int open_pidfd(pid_t pid) noexcept { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

WaitOutcome await_exit(pid_t pid, std::chrono::milliseconds limit) {
  // A limit beyond any real wait means "no limit"; it also keeps the
  // deadline arithmetic below from overflowing.
  const bool unbounded = limit > std::chrono::hours(24 * 365);
  const auto deadline =
      unbounded ? std::chrono::steady_clock::time_point::max() : std::chrono::steady_clock::now() + limit;
  const int fd = open_pidfd(pid);
  if (fd < 0) {
    if (errno == ESRCH) return WaitOutcome::Ended;
    if (errno == ENOSYS || errno == EPERM || errno == EMFILE || errno == ENFILE) {
      return poll_until_gone(pid, deadline);
    }
    return WaitOutcome::Unwatchable;
  }
  WaitOutcome outcome = WaitOutcome::Unwatchable;
  for (;;) {
    int timeout_ms = -1;
    if (!unbounded) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      timeout_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
    }
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeout_ms);
    if (ready > 0) {
      outcome = WaitOutcome::Ended;
      break;
    }
    if (ready == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        outcome = WaitOutcome::TimedOut;
        break;
      }
      continue;
    }
    if (errno != EINTR) break;
  }
  ::close(fd);
  return outcome;
}

/// Owns the spawn attribute objects for the duration of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool actions_ready = false;
  bool attributes_ready = false;

  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
  }
};

int prepare(SpawnSetup& setup, const SpawnRequest& request) {
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return rc;
  setup.actions_ready = true;
  if (int rc = posix_spawnattr_init(&setup.attributes); rc != 0) return rc;
  setup.attributes_ready = true;

  if (request.working_directory) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_directory->c_str()); rc != 0) {
      return rc;
    }
  }
  // The child gets the standard streams and nothing else of ours: no
  // sockets, lock files or pipes that would outlive the launcher inside it.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3); rc != 0) return rc;

  // A fresh signal state (our ignored signals and blocked mask are ours,
  // not the child's), and a process group of its own so that an interrupt
  // typed at the launcher's terminal does not end the game with it.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (int rc = posix_spawnattr_setsigmask(&setup.attributes, &empty); rc != 0) return rc;
  if (int rc = posix_spawnattr_setsigdefault(&setup.attributes, &all); rc != 0) return rc;
  if (int rc = posix_spawnattr_setpgroup(&setup.attributes, 0); rc != 0) return rc;
  return posix_spawnattr_setflags(&setup.attributes,
                                  POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

/// Program for open_with_default_handler: MORVANE_OPENER when set (tests
/// and unusual desktops name their own), otherwise xdg-open, then gio.
struct Opener {
  std::string program;
  std::vector<std::string> leading_arguments;
};

std::vector<Opener> openers() {
  if (auto chosen = environment_variable("MORVANE_OPENER"); chosen && !chosen->empty()) {
    return {Opener{*chosen, {}}};
  }
  return {Opener{"xdg-open", {}}, Opener{"gio", {"open"}}};
}

std::optional<std::filesystem::path> find_in_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return std::filesystem::path(program);
  const auto search = environment_variable("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::string_view rest = search;
  while (true) {
    const auto colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    if (folder.empty()) folder = ".";
    std::filesystem::path candidate = std::filesystem::path(folder) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), waited_(other.waited_) {
  other.pid_ = 0;
  other.waited_ = true;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    this->~ChildProcess();
    pid_ = other.pid_;
    waited_ = other.waited_;
    other.pid_ = 0;
    other.waited_ = true;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (waited_ || pid_ == 0) return;
  // Nobody will ask for the status: collect it in the background whenever
  // the process ends, so that it does not linger as a zombie.
  const auto pid = static_cast<pid_t>(pid_);
  try {
    std::thread([pid] { (void)reap(pid); }).detach();
  } catch (const std::exception& error) {
    // Without a thread the process stays a zombie until the launcher ends.
    log::warn(log::target::kGameProcess, "process {} will not be reaped: {}", pid, error.what());
  }
}

std::expected<std::int32_t, std::error_code> ChildProcess::wait() {
  if (waited_ || pid_ == 0) return std::unexpected(system_error(ECHILD));
  waited_ = true;
  return reap(static_cast<pid_t>(pid_));
}

std::expected<ChildProcess, std::error_code> spawn_process(const SpawnRequest& request) {
  // The working folder is entered before the program is looked up, so a
  // relative program path is made absolute against our own folder first.
  std::error_code path_error;
  const std::filesystem::path program = std::filesystem::absolute(request.program, path_error);
  if (path_error) return std::unexpected(path_error);

  SpawnSetup setup;
  if (int rc = prepare(setup, request); rc != 0) return std::unexpected(system_error(rc));

  std::vector<std::string> texts;
  texts.reserve(request.arguments.size() + 1);
  texts.push_back(program.string());
  texts.insert(texts.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (rc != 0) return std::unexpected(system_error(rc));
  return ChildProcess(static_cast<std::uint32_t>(pid));
}

bool wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds limit) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  return await_exit(static_cast<pid_t>(pid), limit) == WaitOutcome::Ended;
}

std::optional<std::vector<ProcessEntry>> process_snapshot() {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc", error);
  if (error) return std::nullopt;

  constexpr std::string_view kDeleted = " (deleted)";
  std::vector<ProcessEntry> processes;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    std::uint32_t pid = 0;
    const auto [end, parse_error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parse_error != std::errc() || end != name.data() + name.size()) continue;

    // Kernel threads and processes of other users (without the right to
    // trace them) have no readable image: they are left out.
    std::error_code link_error;
    std::string image = std::filesystem::read_symlink(entry.path() / "exe", link_error).string();
    if (link_error || image.empty()) continue;
    // An image replaced or removed while running is reported with a
    // marker after its old path; the old path is where it ran from.
    if (image.ends_with(kDeleted)) {
      struct stat info {};
      if (::lstat(image.c_str(), &info) != 0) image.resize(image.size() - kDeleted.size());
    }
    processes.push_back(ProcessEntry{pid, std::move(image)});
  }
  return processes;
}

std::expected<void, std::string> open_with_default_handler(const std::string& path_or_url) {
  std::string tried;
  for (const auto& opener : openers()) {
    const auto program = find_in_path(opener.program);
    if (!program) {
      tried += tried.empty() ? opener.program : ", " + opener.program;
      continue;
    }
    SpawnRequest request{*program, opener.leading_arguments, std::nullopt};
    request.arguments.push_back(path_or_url);
    auto child = spawn_process(request);
    if (!child) return std::unexpected(opener.program + ": " + describe_error(child.error()));
    // Openers hand the target to the desktop and return at once; one that
    // keeps running (it started the viewer itself) has done its job too.
    const auto pid = static_cast<pid_t>(child->pid());
    if (await_exit(pid, std::chrono::seconds(5)) != WaitOutcome::Ended) return {};
    auto status = child->wait();
    if (!status) return std::unexpected(opener.program + ": " + describe_error(status.error()));
    if (*status != 0) {
      return std::unexpected(opener.program + " could not open " + path_or_url + " (exit code " +
                             std::to_string(*status) + ")");
    }
    return {};
  }
  return std::unexpected("no program to open files with was found (tried " + tried + ")");
}

std::expected<void, std::error_code> make_executable(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(system_error(errno));
  if ((info.st_mode & S_IXUSR) != 0) return {};
  if (::chmod(path.c_str(), (info.st_mode & 07777) | S_IXUSR) != 0) return std::unexpected(system_error(errno));
  return {};
}

}  // namespace morvane::platform
