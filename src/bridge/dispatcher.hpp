#pragma once
// Carries out bridge requests: each call runs on the command pool, so many
// may be in flight (a cancel_update reaches a running update_game), and
// every answer and event leaves through one ordered, non-blocking output
// queue: an event emitted before an answer is written before it.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/protocol.hpp"
#include "foundation/task_pool.hpp"
#include "launcher/commands/context.hpp"
#include "launcher/commands/router.hpp"
#include "launcher/event_queue.hpp"
#include "launcher/launcher_state.hpp"

namespace morvane::bridge {

class Dispatcher {
 public:
  /// Receives each answer or event as one line of JSON text (no line end),
  /// on one thread at a time, in order.
  using WriteLine = std::function<void(const std::string& line)>;

  /// Called, on the output's thread, once the answer of a call that asked
  /// the process to end (quit, restart) has been written: the host ends
  /// the process with that exit code, and the caller has had its answer.
  using EndProcess = std::function<void(int exit_code)>;

  /// Calls run on `pool`, which must outlive the dispatcher.
  Dispatcher(
      const commands::Router& router, LauncherState& state, TaskPool& pool, WriteLine write_line,
      EndProcess end_process = [](int) {});
  /// Waits for running calls, then delivers what is queued.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  /// Takes one request text and returns at once; the answer follows on the
  /// output. A text that names no id cannot be answered and is logged.
  void handle(std::string_view request_text);

  /// The same for a request its host has already read.
  void handle(Request request);

  /// Answers a request text its host could not read, as handle() would.
  void refuse(const RequestError& error);

  /// Waits until every call taken so far has been answered and written.
  void wait_idle();

  /// Where back-end events go; they share the output with the answers.
  EventSink& events() { return output_; }

 private:
  void finish_call();

  const commands::Router& router_;
  LauncherState& state_;
  TaskPool& pool_;
  EventQueue output_;
  EndProcess end_process_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t in_flight_ = 0;
};

}  // namespace morvane::bridge
