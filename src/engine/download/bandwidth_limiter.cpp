/*
 * Compares the time the counted bytes should have taken at the limit with the time that has
 * passed; the difference is the wait. The limit never changes, so it is read without the lock,
 * while the start and the count are guarded by it.
 */
#include "engine/download/bandwidth_limiter.hpp"

namespace morvane::updater {

BandwidthLimiter::BandwidthLimiter(std::uint64_t bytes_per_second, Clock::time_point start)
    : limit_(bytes_per_second), start_(start) {}

BandwidthLimiter::Clock::duration BandwidthLimiter::account(std::uint64_t bytes, Clock::time_point now) {
  if (limit_ == 0) return Clock::duration::zero();
  std::lock_guard lock(mutex_);
  if (counted_ == 0 && now - start_ > std::chrono::seconds(2)) start_ = now;
  counted_ += bytes;
  return owed_locked(now);
}

BandwidthLimiter::Clock::duration BandwidthLimiter::owed(Clock::time_point now) {
  if (limit_ == 0) return Clock::duration::zero();
  std::lock_guard lock(mutex_);
  return owed_locked(now);
}

BandwidthLimiter::Clock::duration BandwidthLimiter::owed_locked(Clock::time_point now) const {
  // At 1000 bytes per second, 3000 bytes are allowed 3 s; after 1 s, 2 s are owed.
  const std::chrono::duration<double> allowed(static_cast<double>(counted_) / static_cast<double>(limit_));
  const auto elapsed = now - start_;
  if (allowed <= elapsed) return Clock::duration::zero();
  // A tiny limit can ask for absurd waits; the caller re-asks anyway, so a
  // bounded answer changes nothing but avoids overflow.
  const std::chrono::duration<double> wait = allowed - elapsed;
  if (wait >= std::chrono::hours(1)) return std::chrono::hours(1);
  // Rounded up, so that a remaining fraction of a tick is never reported as zero.
  return std::chrono::ceil<Clock::duration>(wait);
}

}  // namespace morvane::updater
