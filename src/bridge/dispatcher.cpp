#include "bridge/dispatcher.hpp"

#include "bridge/protocol.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"

namespace morvane::bridge {

namespace {

constexpr std::string_view kLogTarget = "morvane_launcher_lib::bridge";

// Answers travel through the event queue under this name, so that they
// keep their place among the events.
constexpr std::string_view kAnswer = "";

}  // namespace

Dispatcher::Dispatcher(const commands::Router& router, LauncherState& state, WriteLine write_line,
                       std::function<void(int)> request_exit)
    : router_(router),
      state_(state),
      output_([write_line = std::move(write_line)](const std::string& name, const Json& payload) {
        write_line(name.empty() ? payload.dump() : event_object(name, payload).dump());
      }),
      request_exit_(std::move(request_exit)) {}

Dispatcher::~Dispatcher() { wait_idle(); }

void Dispatcher::handle(std::string_view request_text) {
  auto request = parse_request(request_text);
  if (!request) {
    if (request.error().id.is_null()) {
      log::warn(kLogTarget, "ignoring a request without an id: {}", request.error().why);
      return;
    }
    output_.emit(kAnswer, answer_object(request.error().id, {false, Json(request.error().why)}));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    ++in_flight_;
  }
  const Json id = request->id;
  try {
    (void)command_pool().submit([this, request = std::move(*request)] {
      commands::CommandContext context{state_, output_, request_exit_};
      output_.emit(kAnswer, answer_object(request.id, router_.call(request.cmd, request.args, context)));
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
