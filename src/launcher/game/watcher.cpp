/*
 * Waits for a started game on a detached thread and reports its end. A finished wait, a failed
 * wait and a thread that could not be started all go through report_exit, which lowers the count
 * before it emits, so the number sent already leaves this game out.
 */
#include "launcher/game/watcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <thread>
#include <utility>

#include "foundation/error.hpp"
#include "foundation/log.hpp"
#include "platform/platform.hpp"

namespace morvane::game {

namespace {

void report_exit(const std::expected<std::int32_t, std::error_code>& status, std::atomic<std::uint64_t>& running,
                 EventSink& events, std::chrono::steady_clock::time_point started) {
  const std::uint64_t still_running = count_game_ended(running);
  std::optional<std::int32_t> exit_code;
  if (status) {
    exit_code = *status;
    log::info(log::target::kGameProcess, "game exited with {}", describe_exit_status(*status));
  } else {
    log::warn(log::target::kGameProcess, "failed to wait on the game process: {}",
              describe_error(status.error()));
  }
  // Measured on the steady clock, so a change of the system time during play does not distort it.
  const auto ran_for =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  events.emit(events::kGameExited,
              events::game_exited_payload(still_running, exit_code, static_cast<std::uint64_t>(ran_for.count())));
}

}  // namespace

std::string describe_exit_status(std::int32_t status) {
  // The cast keeps the bits: -1073741819 becomes 0xc0000005.
  const auto bits = static_cast<std::uint32_t>(status);
  if ((bits & 0x80000000u) != 0) return fmt::format("exit code: {:#x}", bits);
  return fmt::format("exit code: {}", status);
}

std::uint64_t count_game_ended(std::atomic<std::uint64_t>& running) {
  std::uint64_t value = running.load();
  // A failed exchange reloads value, so the test against 0 runs again on the current count; plain
  // subtraction at 0 would wrap around.
  while (value > 0 && !running.compare_exchange_weak(value, value - 1)) {
  }
  // value still holds the count before the decrement: 3 answers 2.
  return value > 0 ? value - 1 : 0;
}

void watch_game(platform::ChildProcess process, std::shared_ptr<std::atomic<std::uint64_t>> running, EventSink& events,
                std::chrono::steady_clock::time_point started) {
  auto shared = std::make_shared<platform::ChildProcess>(std::move(process));
  try {
    // running is copied into the thread, not moved, because the catch below still needs it.
    std::thread([shared, running, &events, started] {
      report_exit(shared->wait(), *running, events, started);
    }).detach();
  } catch (const std::system_error& error) {
    // Without a watcher the end cannot be seen; report it as a failed wait
    // now rather than leave the count of running games too high forever.
    report_exit(std::unexpected(error.code()), *running, events, started);
  }
}

}  // namespace morvane::game
