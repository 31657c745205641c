/*
 * Adds up the bytes of all transfers in a batch and passes them to the sink at a limited rate.
 * Each public method changes the totals under the mutex and then calls report() with it still
 * held. The sink must therefore not call back into the tracker, as the mutex is not recursive.
 */
#include "engine/download/progress_tracker.hpp"

#include <algorithm>
#include <utility>

namespace morvane::updater {

ProgressTracker::ProgressTracker(std::uint64_t total_bytes, std::uint64_t total_files, ProgressSink& sink, Now now)
    : total_bytes_(total_bytes), total_files_(total_files), sink_(sink), now_(std::move(now)) {
  // Far enough back that the first report of each kind goes out at once.
  const auto start = now_();
  last_progress_ = start - std::chrono::seconds(10);
  last_speed_ = last_progress_;
}

void ProgressTracker::begin_file(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (std::ranges::find(receiving_, path) == receiving_.end()) receiving_.push_back(path);
  report(false);
}

void ProgressTracker::set_counted(std::uint64_t& counted, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  const bool grows = bytes > counted;
  // Replaces the file's old share: with 900 in total and 300 counted, a restart at 0 leaves 600.
  // No speed sample is taken, so resumed bytes do not raise the measured speed.
  downloaded_ = downloaded_ - counted + bytes;
  counted = bytes;
  if (grows) report(false);
}

void ProgressTracker::add_chunk(std::uint64_t& counted, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  downloaded_ += bytes;
  counted += bytes;
  const auto now = now_();
  samples_.push_back({now, bytes});
  sample_sum_ += bytes;
  while (!samples_.empty() && now - samples_.front().time > kSpeedWindow) {
    sample_sum_ -= samples_.front().bytes;
    samples_.pop_front();
  }
  report(false);
}

void ProgressTracker::file_done(const std::string& path) {
  std::lock_guard lock(mutex_);
  std::erase(receiving_, path);
  ++files_done_;
  report(files_done_ == total_files_);
}

void ProgressTracker::report(bool forced) {
  const auto now = now_();
  if (forced || now - last_progress_ >= kProgressInterval) {
    last_progress_ = now;
    sink_.progress(ProgressRecord{
        .current_file = receiving_.empty() ? std::string() : receiving_.front(),
        .downloaded_bytes = std::min(downloaded_, total_bytes_),
        .total_bytes = total_bytes_,
        .files_done = files_done_,
        .total_files = total_files_,
    });
  }
  if (forced || now - last_speed_ >= kSpeedInterval) {
    last_speed_ = now;
    SpeedRecord speed;
    if (!samples_.empty()) {
      const double seconds =
          std::max(0.5, std::chrono::duration<double>(now - samples_.front().time).count());
      // The divisor is at least half a second, so a single 64 KiB chunk that just arrived shows as
      // 128 KiB/s and not as a huge spike.
      speed.bytes_per_second = static_cast<std::uint64_t>(static_cast<double>(sample_sum_) / seconds);
    }
    if (speed.bytes_per_second > 0) {
      const std::uint64_t left = total_bytes_ - std::min(downloaded_, total_bytes_);
      // Whole seconds, rounded down: 1000000 bytes left at 300000 per second give 3. At speed 0
      // the division is skipped and the field keeps its default.
      speed.eta_seconds = left / speed.bytes_per_second;
    }
    sink_.speed(speed);
  }
}

}  // namespace morvane::updater
