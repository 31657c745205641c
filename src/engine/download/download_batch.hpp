#pragma once
// What the file transfers of one download batch share: its options, its
// seams, its counters, and how the batch stands.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/download/bandwidth_limiter.hpp"
#include "engine/download/blocking_jobs.hpp"
#include "engine/download/downloader.hpp"
#include "engine/download/progress_tracker.hpp"
#include "engine/download/verified_staging.hpp"
#include "foundation/error.hpp"
#include "platform/stored_path.hpp"

namespace morvane::net {
class Transfers;
}

namespace morvane::updater {

/// How a whole download stands, shared by the threads driving its
/// transfers: the first real failure, which a cancellation recorded before
/// it gives way to. Thread-safe.
class BatchOutcome {
 public:
  /// Some file failed: every file stops.
  bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }

  void fail(LauncherError failure) {
    std::lock_guard lock(mutex_);
    const bool first_real = !error_ || (error_->kind() == LauncherError::Kind::Cancelled &&
                                        failure.kind() != LauncherError::Kind::Cancelled);
    if (first_real) error_ = std::move(failure);
    failed_.store(true, std::memory_order_release);
  }

  std::optional<LauncherError> error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<LauncherError> error_;
  std::atomic<bool> failed_{false};
};

/// What the transfers driven by one thread share. Owned by that thread
/// and touched only there (the blocking jobs get copies of what they
/// need), except the parts shared by the whole download, which are
/// thread-safe. Outlives every transfer it holds.
struct DownloadBatch {
  const DownloadOptions& options;
  const std::atomic<bool>& cancel;
  platform::FileOps& files;
  net::HttpClient& client;
  net::Transfers& transfers;
  BlockingJobs& jobs;
  ProgressTracker& tracker;
  BandwidthLimiter& limiter;
  BatchOutcome& outcome;
  /// This thread's share of the download's connections.
  std::size_t connections;

  /// Requests in flight now: at most `connections`. More files than
  /// that are prepared and verified meanwhile, so that the connections
  /// never wait for the disk.
  std::size_t requests_in_flight = 0;
  /// Where verified files go to take their staged names.
  VerifiedStaging& staging;

  /// How many requests may be in flight at once.
  std::size_t request_limit() const { return connections; }

  /// Another file failed or the player cancelled: every file stops.
  bool stopping() const { return outcome.failed() || cancel.load(std::memory_order_relaxed); }

  void fail(LauncherError failure) { outcome.fail(std::move(failure)); }
};

}  // namespace morvane::updater
