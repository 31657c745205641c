#include "engine/download/downloader.hpp"

#include <algorithm>
#include <future>
#include <memory>
#include <numeric>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/download/download_batch.hpp"
#include "engine/download/file_transfer.hpp"
#include "net/http_client.hpp"
#include "net/transfers.hpp"
#include "platform/platform.hpp"

namespace morvane::updater {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// The longest the driver goes without looking at the cancel flag.
constexpr auto kCheckInterval = std::chrono::milliseconds(100);
constexpr std::size_t kFilesPerRequest = 3;
constexpr std::size_t kStagingThreads = 4;
constexpr std::size_t kFlushedTogether = 4096;

std::uint64_t total_size(const std::vector<PlanItem>& items) {
  return std::accumulate(items.begin(), items.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const PlanItem& item) { return sum + item.size; });
}

/// Runs one batch on the calling thread: starts the files largest first,
/// a few at a time, drives their transfers and stages the verified files
/// at the end.
class Scheduler {
 public:
  Scheduler(const std::vector<PlanItem>& items, const fs::path& staging_dir, const DownloadOptions& options,
            ProgressSink& sink, const std::atomic<bool>& cancel, net::Transfers& transfers)
      : items_(items),
        staging_dir_(staging_dir),
        transfers_(transfers),
        tracker_(total_size(items), items.size(), sink),
        limiter_(options.bandwidth_limit, Clock::now()),
        jobs_(
            *options.blocking, [&transfers] { transfers.wake(); }, options.before_wakeup),
        batch_{.options = options,
               .cancel = cancel,
               .files = *options.files,
               .client = *options.client,
               .transfers = transfers,
               .jobs = jobs_,
               .tracker = tracker_,
               .limiter = limiter_,
               .verified = {},
               .error = std::nullopt} {}

  Result<void> run();
  /// Hands free connections to queued files in plan order: a file still
  /// preparing holds back those after it, so requests start largest first.
  void start_queued_in_order();

 private:
  void erase_done() {
    std::erase_if(files_, [](const auto& file) { return file->done(); });
  }
  void resume_held_back();
  void stage_verified();
  void wait_out_the_limit();
  Clock::duration wait_limit(Clock::time_point now);

  const std::vector<PlanItem>& items_;
  const fs::path& staging_dir_;
  net::Transfers& transfers_;
  ProgressTracker tracker_;
  BandwidthLimiter limiter_;
  // Destroyed before everything above, which the jobs use: its destructor
  // waits for them.
  BlockingJobs jobs_;
  DownloadBatch batch_;
  std::vector<std::unique_ptr<FileTransfer>> files_;
};

Result<void> Scheduler::run() {
  std::vector<const PlanItem*> order;
  order.reserve(items_.size());
  for (const auto& item : items_) order.push_back(&item);
  std::stable_sort(order.begin(), order.end(), [](const PlanItem* a, const PlanItem* b) { return a->size > b->size; });
  const std::size_t concurrency = std::max<std::size_t>(batch_.options.concurrency, 1);

  std::size_t next = 0;
  for (;;) {
    // More files than requests at once: the next ones are prepared while
    // the current ones download, and verified while later ones do.
    while (!batch_.stopping() && files_.size() < concurrency * kFilesPerRequest && next < order.size()) {
      files_.push_back(std::make_unique<FileTransfer>(batch_, *order[next++], staging_dir_));
    }
    if (files_.empty()) break;
    if (batch_.stopping()) {
      for (auto& file : files_) file->stop();
    }
    const auto now = Clock::now();
    for (auto& file : files_) file->poll(now);
    start_queued_in_order();
    erase_done();
    if (files_.empty()) continue;

    resume_held_back();
    transfers_.perform();
    // Requests that just ended gave their connections back.
    start_queued_in_order();
    erase_done();
    if (files_.empty() || batch_.stopping()) continue;
    transfers_.wait(std::chrono::duration_cast<std::chrono::milliseconds>(wait_limit(Clock::now())));
  }

  stage_verified();
  if (!batch_.stopping()) wait_out_the_limit();
  if (batch_.cancel.load(std::memory_order_relaxed)) return std::unexpected(LauncherError::cancelled());
  if (batch_.error) return std::unexpected(*batch_.error);
  return {};
}

void Scheduler::start_queued_in_order() {
  for (auto& file : files_) {
    if (batch_.requests_in_flight >= batch_.request_limit()) return;
    if (file->queued()) {
      file->start_queued();
    } else if (!file->asked()) {
      return;
    }
  }
}

void Scheduler::resume_held_back() {
  if (!limiter_.limited() || limiter_.owed(Clock::now()) > Clock::duration::zero()) return;
  transfers_.resume_held_back();
}

// A staged file is later trusted by its length alone, so its bytes must be
// on the device before it has that name. Verified files keep their partial
// names until one flush has put all of them there, then take their staged
// names; a power cut before that leaves complete partial files, which the
// next run reads back and verifies again.
void Scheduler::stage_verified() {
  if (batch_.verified.empty()) return;
  // Named a share at a time: the names of a release of many files, held
  // all at once, would be the largest thing the batch ever holds. Where a
  // flush reaches the whole file system only the first share costs one.
  std::vector<platform::StoredPath> partials;
  for (std::size_t first = 0; first < batch_.verified.size(); first += kFlushedTogether) {
    const std::size_t end = std::min(batch_.verified.size(), first + kFlushedTogether);
    partials.clear();
    for (std::size_t i = first; i < end; ++i) partials.push_back(partial_path(staging_dir_, *batch_.verified[i]));
    if (auto flushed = batch_.files.flush_files(partials); !flushed) {
      if (!batch_.error) batch_.error = LauncherError::from_file_error(flushed.error());
      return;
    }
  }
  // The staged name need not reach the device: a lost rename only means a
  // read-back. Renamed a share on each of a few pool threads: a release of
  // many small files spends more time on these than on their bytes.
  const std::size_t count = batch_.verified.size();
  const std::size_t shares = std::min<std::size_t>(kStagingThreads, count);
  std::vector<std::future<std::optional<std::error_code>>> renames;
  for (std::size_t share = 0; share < shares; ++share) {
    renames.push_back(batch_.options.blocking->submit([this, share, shares, count]() -> std::optional<std::error_code> {
      for (std::size_t i = share; i < count; i += shares) {
        const PlanItem& item = *batch_.verified[i];
        if (auto renamed = batch_.files.rename_replace_unflushed(partial_path(staging_dir_, item),
                                                                 staged_path(staging_dir_, item));
            !renamed) {
          return renamed.error();
        }
      }
      return std::nullopt;
    }));
  }
  for (auto& rename : renames) {
    std::optional<std::error_code> failed;
    try {
      failed = rename.get();
    } catch (const std::exception& error) {
      if (!batch_.error) batch_.error = LauncherError::other(std::string("background task failed: ") + error.what());
    }
    if (failed && !batch_.error) batch_.error = LauncherError::from_file_error(*failed);
  }
}

// The last bytes may have arrived ahead of their budget (one chunk at the
// most): the batch ends only once they are earned, so that a batch never
// finishes sooner than its size allows at the limit.
void Scheduler::wait_out_the_limit() {
  for (;;) {
    const auto owed = limiter_.owed(Clock::now());
    if (owed <= Clock::duration::zero() || batch_.cancel.load(std::memory_order_relaxed)) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(owed, kCheckInterval));
  }
}

Clock::duration Scheduler::wait_limit(Clock::time_point now) {
  Clock::duration limit = kCheckInterval;
  for (const auto& file : files_) {
    if (auto retry_at = file->retry_at()) limit = std::min<Clock::duration>(limit, *retry_at - now);
  }
  if (transfers_.any_held_back()) limit = std::min(limit, limiter_.owed(now));
  return std::max<Clock::duration>(limit, Clock::duration::zero());
}

}  // namespace

Result<void> download_all(const std::vector<PlanItem>& items, const std::filesystem::path& staging_dir,
                          const DownloadOptions& options, ProgressSink& sink, const std::atomic<bool>& cancel) {
  if (options.client == nullptr || options.files == nullptr || options.blocking == nullptr) {
    return std::unexpected(LauncherError::other("downloads need an HTTP client, file operations and a task pool"));
  }
  if (options.staging_empty) {
    // The staging folders are made in one call before any file: made by
    // each file as it is prepared, a release of thousands of folders pays
    // a flush for every one, and the files behind it wait.
    std::vector<platform::StoredPath> folders;
    std::unordered_set<platform::StoredPath> seen;
    for (const PlanItem& item : items) {
      platform::StoredPath folder = staged_path(staging_dir, item).parent_path();
      if (seen.insert(folder).second) folders.push_back(std::move(folder));
    }
    if (auto made = options.files->create_folders(folders); !made) {
      return std::unexpected(LauncherError::from_file_error(made.error()));
    }
  }
  const auto transfers = net::Transfers::create(std::max<std::size_t>(options.concurrency, 1));
  if (!transfers) return std::unexpected(LauncherError::other("could not start the downloads"));
  Scheduler scheduler(items, staging_dir, options, sink, cancel, *transfers);
  return scheduler.run();
}

}  // namespace morvane::updater
