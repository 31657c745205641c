#pragma once
// What the file transfers of one download batch share: its options, its
// seams, its counters, and how the batch stands.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "engine/download/bandwidth_limiter.hpp"
#include "engine/download/blocking_jobs.hpp"
#include "engine/download/downloader.hpp"
#include "engine/download/progress_tracker.hpp"
#include "foundation/error.hpp"
#include "platform/stored_path.hpp"

namespace morvane::net {
class Transfers;
}

namespace morvane::updater {

/// Owned by the batch's thread and touched only there (the blocking jobs
/// get copies of what they need). Outlives every transfer of the batch.
struct DownloadBatch {
  const DownloadOptions& options;
  const std::atomic<bool>& cancel;
  platform::FileOps& files;
  net::HttpClient& client;
  net::Transfers& transfers;
  BlockingJobs& jobs;
  ProgressTracker& tracker;
  BandwidthLimiter& limiter;

  /// Requests in flight now: at most options.concurrency. More files than
  /// that are prepared and verified meanwhile, so that the connections
  /// never wait for the disk.
  std::size_t requests_in_flight = 0;
  /// The items whose partial files are verified, to take their staged
  /// names at the end (named again then rather than held: a release of
  /// many files would hold two paths per file for the whole batch).
  std::vector<const PlanItem*> verified;
  /// Set once any file failed: the first real failure, which a
  /// cancellation recorded before it gives way to.
  std::optional<LauncherError> error;

  /// How many requests may be in flight at once.
  std::size_t request_limit() const { return std::max<std::size_t>(options.concurrency, 1); }

  /// Another file failed or the player cancelled: every file stops.
  bool stopping() const { return error.has_value() || cancel.load(std::memory_order_relaxed); }

  void fail(LauncherError failure) {
    const bool first_real =
        !error || (error->kind() == LauncherError::Kind::Cancelled && failure.kind() != LauncherError::Kind::Cancelled);
    if (first_real) error = std::move(failure);
  }
};

}  // namespace morvane::updater
