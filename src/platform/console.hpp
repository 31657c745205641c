#pragma once
// The terminal side of the command-line programs: whether standard output
// is a terminal, how wide it is, the interrupt key (Ctrl-C), and typing a
// password unseen.

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace morvane::platform {

/// True when standard output is an interactive terminal (not a pipe or a
/// file), so that a redrawn progress line makes sense there.
bool stdout_is_terminal() noexcept;

/// True when standard input is an interactive terminal, where a person
/// types (not a pipe or a file).
bool stdin_is_terminal() noexcept;

/// While it lives, what is typed on the terminal at standard input is not
/// shown, so that a password never appears on the screen; input typed
/// ahead of it is discarded, having been shown. Does nothing when standard
/// input is no terminal.
class HiddenTyping {
 public:
  HiddenTyping();
  ~HiddenTyping();
  HiddenTyping(const HiddenTyping&) = delete;
  HiddenTyping& operator=(const HiddenTyping&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

/// Columns of the terminal on standard output; absent when it is none or
/// its size cannot be read.
std::optional<int> terminal_columns() noexcept;

/// Writing to a closed pipe fails with an error instead of ending the
/// process, so that a reader that went away never kills an installation
/// half way.
void ignore_broken_pipe() noexcept;

/// Calls `on_interrupt` on a thread of its own once per interrupt request
/// (Ctrl-C, or a termination request), counting from 1. Replaces an
/// earlier handler; call before the requests are expected. The handler
/// must not block for long: later requests wait for it.
void watch_interrupts(std::function<void(int count)> on_interrupt);

/// Keeps standard output for one writer: answers a stream on a private
/// copy of it (not inherited by child processes) and points the standard
/// output descriptor at standard error, so that nothing else (a started
/// game, a library) can write into a protocol carried on standard output.
/// Answers `stdout` itself when the move is not possible.
std::FILE* reserve_stdout() noexcept;

/// Ends the process at once with `code`, without running destructors or
/// exit handlers: for a second Ctrl-C and for leaving while calls run.
[[noreturn]] void exit_now(int code) noexcept;

}  // namespace morvane::platform
