#pragma once
// What one download batch tells the page: downloaded bytes, files done and
// the measured speed, at a bounded rate.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/progress.hpp"

namespace morvane::updater {

/// Shared by every file of one batch; thread-safe. Progress goes out at
/// most once per 150 ms and speed at most once per 500 ms, except the
/// forced report when the last file is done. The speed is measured over
/// the chunks of the last 5 s. Downloaded bytes never exceed total bytes in
/// a report.
class ProgressTracker {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static constexpr auto kProgressInterval = std::chrono::milliseconds(150);
  static constexpr auto kSpeedInterval = std::chrono::milliseconds(500);
  static constexpr auto kSpeedWindow = std::chrono::seconds(5);

  ProgressTracker(std::uint64_t total_bytes, std::uint64_t total_files, ProgressSink& sink, Now now = Clock::now);

  /// `path` starts receiving and reports. The file shown is the one that
  /// began first among those still receiving: several download at once and
  /// the largest start first, so the name stays on the file the player is
  /// waiting for instead of flicking to whichever started last. Beginning a
  /// file again (a retry) keeps its place.
  void begin_file(const std::string& path);
  /// Moves a file's share of the downloaded bytes from `counted` to
  /// `bytes` (a resumed offset, or 0 after a restart). Growth reports;
  /// shrinking does not.
  void set_counted(std::uint64_t& counted, std::uint64_t bytes);
  /// A received chunk: counts it, takes a speed sample and reports.
  void add_chunk(std::uint64_t& counted, std::uint64_t bytes);
  /// A file finished (it need not have begun: one staged earlier); the
  /// report is forced when it was the last one.
  void file_done(const std::string& path);

 private:
  void report(bool forced);

  std::mutex mutex_;
  const std::uint64_t total_bytes_;
  const std::uint64_t total_files_;
  ProgressSink& sink_;
  Now now_;
  std::uint64_t downloaded_ = 0;
  std::uint64_t files_done_ = 0;
  // In the order they began; a handful at a time.
  std::vector<std::string> receiving_;
  struct Sample {
    Clock::time_point time;
    std::uint64_t bytes;
  };
  std::deque<Sample> samples_;
  std::uint64_t sample_sum_ = 0;
  Clock::time_point last_progress_;
  Clock::time_point last_speed_;
};

}  // namespace morvane::updater
