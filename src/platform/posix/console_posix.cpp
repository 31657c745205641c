/*
 * Connects the process to its terminal and its interrupt signals. SIGINT and SIGTERM travel
 * through a pipe to a detached thread, which calls the current callback with a running count. The
 * rest queries the terminal, switches echo off for an object's lifetime, and moves the real
 * standard output to a private stream while descriptor 1 goes to standard error.
 */
#include "platform/console.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace morvane::platform {

namespace {

// The signal handler may only write to a pipe; the handler thread reads it
// and runs the callback outside signal context.
int interrupt_pipe[2] = {-1, -1};

void on_signal(int) {
  // The interrupted code may be about to read errno, which write can overwrite.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(interrupt_pipe[1], &byte, 1);
  errno = saved;
}

std::mutex& handler_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Allocated and not freed, so the detached thread can still use it while static objects are
// destroyed at exit.
std::function<void(int)>& current_handler() {
  static auto* handler = new std::function<void(int)>();
  return *handler;
}

void read_interrupts() {
  int count = 0;
  for (;;) {
    char byte = 0;
    const auto got = ::read(interrupt_pipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    ++count;
    // Held during the callback: calling watch_interrupts from inside it would deadlock. The count
    // spans both signals and survives a new callback: SIGINT then SIGTERM gives 1, then 2.
    std::lock_guard lock(handler_mutex());
    if (current_handler()) current_handler()(count);
  }
}

}  // namespace

bool stdout_is_terminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

bool stdin_is_terminal() noexcept { return ::isatty(STDIN_FILENO) == 1; }

struct HiddenTyping::Saved {
  termios settings{};
};

HiddenTyping::HiddenTyping() {
  termios settings{};
  if (::tcgetattr(STDIN_FILENO, &settings) != 0) return;
  saved_ = std::make_unique<Saved>(Saved{settings});
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // TCSAFLUSH also discards input typed but not yet read. On failure the destructor has nothing to
  // restore.
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings) != 0) saved_.reset();
}

HiddenTyping::~HiddenTyping() {
  if (saved_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->settings);
}

std::optional<int> terminal_columns() noexcept {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return static_cast<int>(size.ws_col);
}

void ignore_broken_pipe() noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

void watch_interrupts(std::function<void(int)> on_interrupt) {
  {
    std::lock_guard lock(handler_mutex());
    current_handler() = std::move(on_interrupt);
  }
  // Later calls only swap the callback.
  static std::once_flag started;
  std::call_once(started, [] {
    if (::pipe2(interrupt_pipe, O_CLOEXEC) != 0) return;
    std::thread(read_interrupts).detach();
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
  });
}

std::FILE* reserve_stdout() noexcept {
  std::fflush(stdout);
  // The minimum of 3 keeps the copy off descriptors 0 to 2, even if one is closed.
  const int own = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return stdout;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(own);
    return stdout;
  }
  std::FILE* stream = ::fdopen(own, "w");
  if (stream == nullptr) {
    ::dup2(own, STDOUT_FILENO);
    ::close(own);
    return stdout;
  }
  return stream;
}

// Skips destructors and atexit handlers; a separate stream from reserve_stdout must be flushed by
// its user first.
void exit_now(int code) noexcept {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace morvane::platform
