#pragma once
// Brings the files of an update plan into the staging folder, verified
// against their digests, before the installer moves anything into the game.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "engine/plan/plan.hpp"
#include "engine/progress.hpp"
#include "foundation/error.hpp"
#include "foundation/log_targets.hpp"
#include "foundation/task_pool.hpp"
#include "platform/file_ops.hpp"

namespace morvane::net {
class HttpClient;
}

namespace morvane::updater {


struct DownloadOptions {
  /// Files in flight at once.
  std::size_t concurrency = 6;
  /// Shared by all transfers; 0 means unlimited.
  std::uint64_t bandwidth_limit = 0;
  /// Pauses before the 2nd to 5th attempt after a network failure; a file
  /// gets one attempt more than there are pauses.
  std::array<std::chrono::milliseconds, 4> retry_pauses{std::chrono::milliseconds(1000),
                                                        std::chrono::milliseconds(2000),
                                                        std::chrono::milliseconds(4000),
                                                        std::chrono::milliseconds(8000)};
  /// The client whose handles (and connections) the transfers use (a
  /// client for downloads); required.
  net::HttpClient* client = nullptr;
  /// Every file operation of the batch, confined to a folder that holds
  /// the staging folder (the install folder); required.
  platform::FileOps* files = nullptr;
  /// The staging folder held nothing when the batch began: its folders are
  /// made at once, and no file looks there for an earlier download of
  /// itself before its first attempt.
  bool staging_empty = false;
  /// Where file work that may block for long runs; required.
  TaskPool* blocking = nullptr;
  /// Runs in each blocking job after its result is stored and before the
  /// driver is woken: lets tests widen that window.
  std::function<void()> before_wakeup;
};

/// Downloads every item to its staged name (see staged_path), six at a
/// time, largest first, each resumable from its partial file, verified
/// while the data streams in. Blocks the calling thread, which drives the
/// transfers (a second one shares them for a release of thousands of
/// files); file work that may block for long (reading back a partial file,
/// flushing to disk, renaming) runs elsewhere.
///
/// Verified files take their staged names a share at a time while the
/// download goes on, each share after one flush of its files: a staged
/// name only ever holds bytes that are on the device, so a later run may
/// trust it by its length.
///
/// Staged and partial files are only ever written as regular files with no
/// other name, never through a link: anything else found under such a name
/// is removed (the name only) and the file downloaded afresh.
///
/// Returns success when every item is staged. Otherwise the first real
/// failure, or cancelled when `cancel` was set; once one file fails, the
/// others stop. Staged and partial files stay in place after a failure
/// (except those the failure itself condemns), so the next run continues.
Result<void> download_all(const std::vector<PlanItem>& items, const std::filesystem::path& staging_dir,
                          const DownloadOptions& options, ProgressSink& sink, const std::atomic<bool>& cancel);

}  // namespace morvane::updater
