#pragma once
// The bandwidth budget one download batch shares between its transfers.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace morvane::updater {

/// Keeps the average rate since the batch start at or below a limit. A
/// transfer takes its next chunk only while nothing is owed, and accounts
/// for it: the bytes received since the start never exceed the limit times
/// the elapsed time by more than one chunk.
/// Thread-safe; the clock is the caller's, so tests can drive it.
class BandwidthLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  /// `bytes_per_second` 0 means unlimited.
  BandwidthLimiter(std::uint64_t bytes_per_second, Clock::time_point start);

  /// Counts a received chunk and returns how long to wait before reading
  /// more: the time the counted bytes are allowed to take minus the time
  /// elapsed since the start, or zero. A batch that counted nothing for
  /// more than 2 s (slow start: plan, resume read-back, connection) starts
  /// its clock again, so the idle time is not spent as a burst.
  Clock::duration account(std::uint64_t bytes, Clock::time_point now);

  /// How long until the bytes counted so far are earned; zero when the next
  /// chunk may be taken.
  Clock::duration owed(Clock::time_point now);

  bool limited() const noexcept { return limit_ > 0; }

 private:
  Clock::duration owed_locked(Clock::time_point now) const;

  std::mutex mutex_;
  const std::uint64_t limit_;
  Clock::time_point start_;
  std::uint64_t counted_ = 0;
};

}  // namespace morvane::updater
