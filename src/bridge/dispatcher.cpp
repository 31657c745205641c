#include "bridge/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string>

#include "bridge/protocol.hpp"
#include "foundation/log.hpp"
#include "foundation/task_pool.hpp"

namespace morvane::bridge {

namespace {

// Answers travel through the event queue under this name, so that they
// keep their place among the events.
constexpr std::string_view kAnswer = "";
// A call that asked the process to end queues this after its answer; the
// name cannot be an event's. Its payload is the exit code.
constexpr std::string_view kEndProcess = "\x1f" "end-process";

/// One output line. Every call gets exactly one answer: should an answer
/// fail to serialise, an `other` error with the same id takes its place.
std::string output_line(const std::string& name, const Json& payload) {
  try {
    return to_text(name.empty() ? payload : event_object(name, payload));
  } catch (const std::exception& error) {
    log::error(log::target::kBridge, "could not write {}: {}", name.empty() ? "an answer" : name, error.what());
    if (!name.empty() || !payload.is_object() || !payload.contains("id")) return {};
    const auto wire = LauncherError::other(fmt::format("the answer could not be written: {}", error.what())).to_wire();
    return to_text(answer_object(payload["id"], {false, wire}));
  }
}

}  // namespace

Dispatcher::Dispatcher(const commands::Router& router, LauncherState& state, TaskPool& pool, WriteLine write_line,
                       EndProcess end_process)
    : router_(router),
      state_(state),
      pool_(pool),
      output_([this, write_line = std::move(write_line)](const std::string& name, const Json& payload) {
        if (name == kEndProcess) {
          end_process_(payload.get<int>());
        } else if (auto line = output_line(name, payload); !line.empty()) {
          write_line(line);
        }
      }),
      end_process_(std::move(end_process)) {}

Dispatcher::~Dispatcher() { wait_idle(); }

void Dispatcher::handle(std::string_view request_text) {
  auto request = parse_request(request_text);
  if (request) {
    handle(std::move(*request));
  } else {
    refuse(request.error());
  }
}

void Dispatcher::refuse(const RequestError& error) {
  if (error.id.is_null()) {
    log::warn(log::target::kBridge, "ignoring a request without an id: {}", error.why);
    return;
  }
  output_.emit(kAnswer, answer_object(error.id, {false, Json(error.why)}));
}

void Dispatcher::handle(Request request) {
  {
    std::lock_guard lock(mutex_);
    ++in_flight_;
  }
  const Json id = request.id;
  try {
    (void)pool_.submit([this, request = std::move(request)] {
      std::optional<int> exit_code;
      commands::CommandContext context{state_, output_, [&exit_code](int code) { exit_code = code; }};
      output_.emit(kAnswer, answer_object(request.id, router_.call(request.cmd, request.args, context)));
      if (exit_code) output_.emit(kEndProcess, *exit_code);
      finish_call();
    });
  } catch (const std::exception& error) {
    // The pool could not take the call (no thread could be started).
    output_.emit(kAnswer, answer_object(id, {false, LauncherError::other(error.what()).to_wire()}));
    finish_call();
  }
}

void Dispatcher::finish_call() {
  std::lock_guard lock(mutex_);
  if (--in_flight_ == 0) idle_.notify_all();
}

void Dispatcher::wait_idle() {
  {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return in_flight_ == 0; });
  }
  output_.drain();
}

}  // namespace morvane::bridge
