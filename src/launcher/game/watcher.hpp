#pragma once
// Watching a started game until it ends, so that the page hears of the end
// and the count of running games stays right.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "launcher/events.hpp"
#include "platform/process.hpp"

namespace morvane::game {

/// How the log writes an exit status: "exit code: 7", or in hexadecimal
/// with a "0x" prefix when the top bit is set ("exit code: 0xc0000005").
std::string describe_exit_status(std::int32_t status);

/// Takes one off the counter without going below 0; answers the new value.
std::uint64_t count_game_ended(std::atomic<std::uint64_t>& running);

/// Starts a thread of its own that waits for `process` to end, then takes
/// it off `running`, logs the status and emits launcher://game-exited with
/// the running count, the exit code (null when the wait failed) and the
/// milliseconds since `started`. Returns at once; nothing waits for the
/// watcher and nothing cancels it. `events` must outlive the process (the
/// hosts' sinks live as long as the launcher).
void watch_game(platform::ChildProcess process, std::shared_ptr<std::atomic<std::uint64_t>> running, EventSink& events,
                std::chrono::steady_clock::time_point started);

}  // namespace morvane::game
