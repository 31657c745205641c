#include "engine/download/downloader.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <numeric>
#include <string>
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
/// At most this many threads drive transfers, one per this many files.
constexpr std::size_t kLanes = 2;
constexpr std::size_t kFilesPerLane = 1000;

std::uint64_t total_size(const std::vector<PlanItem>& items) {
  return std::accumulate(items.begin(), items.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const PlanItem& item) { return sum + item.size; });
}

/// The files of a download in the order their requests should start,
/// largest first, handed out to the threads driving them as they make room.
class StartOrder {
 public:
  explicit StartOrder(const std::vector<PlanItem>& items) {
    order_.reserve(items.size());
    for (const auto& item : items) order_.push_back(&item);
    std::stable_sort(order_.begin(), order_.end(),
                     [](const PlanItem* a, const PlanItem* b) { return a->size > b->size; });
  }

  /// The next file, or null when every file was taken.
  const PlanItem* take() {
    const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
    return index < order_.size() ? order_[index] : nullptr;
  }

 private:
  std::vector<const PlanItem*> order_;
  std::atomic<std::size_t> next_{0};
};

/// What every lane of one download shares; all of it thread-safe.
struct SharedByLanes {
  const DownloadOptions& options;
  const std::atomic<bool>& cancel;
  StartOrder& order;
  ProgressTracker& tracker;
  BandwidthLimiter& limiter;
  BatchOutcome& outcome;
  VerifiedStaging& staging;
};

/// Drives some connections of a download on one thread: takes the next
/// files a few at a time and drives their transfers.
class Lane {
 public:
  Lane(SharedByLanes& shared, const fs::path& staging_dir, std::size_t connections, net::Transfers& transfers)
      : order_(shared.order),
        staging_dir_(staging_dir),
        transfers_(transfers),
        jobs_(
            *shared.options.blocking, [&transfers] { transfers.wake(); }, shared.options.before_wakeup),
        batch_{.options = shared.options,
               .cancel = shared.cancel,
               .files = *shared.options.files,
               .client = *shared.options.client,
               .transfers = transfers,
               .jobs = jobs_,
               .tracker = shared.tracker,
               .limiter = shared.limiter,
               .outcome = shared.outcome,
               .connections = connections,
               .requests_in_flight = 0,
               .staging = shared.staging} {}

  void run();

 private:
  /// Hands free connections to queued files in the order they were taken:
  /// a file still preparing holds back those after it, so requests start
  /// largest first.
  void start_queued_in_order();
  void erase_done() {
    std::erase_if(files_, [](const auto& file) { return file->done(); });
  }
  void resume_held_back();
  Clock::duration wait_limit(Clock::time_point now);

  StartOrder& order_;
  const fs::path& staging_dir_;
  net::Transfers& transfers_;
  // Destroyed before everything above, which the jobs use: its destructor
  // waits for them.
  BlockingJobs jobs_;
  DownloadBatch batch_;
  std::vector<std::unique_ptr<FileTransfer>> files_;
};

void Lane::run() {
  for (;;) {
    // More files than requests at once: the next ones are prepared while
    // the current ones download, and verified while later ones do.
    while (!batch_.stopping() && files_.size() < batch_.connections * kFilesPerRequest) {
      const PlanItem* next = order_.take();
      if (next == nullptr) break;
      files_.push_back(std::make_unique<FileTransfer>(batch_, *next, staging_dir_));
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
}

void Lane::start_queued_in_order() {
  for (auto& file : files_) {
    if (batch_.requests_in_flight >= batch_.request_limit()) return;
    if (file->queued()) {
      file->start_queued();
    } else if (!file->asked()) {
      return;
    }
  }
}

void Lane::resume_held_back() {
  if (!batch_.limiter.limited() || batch_.limiter.owed(Clock::now()) > Clock::duration::zero()) return;
  transfers_.resume_held_back();
}

Clock::duration Lane::wait_limit(Clock::time_point now) {
  Clock::duration limit = kCheckInterval;
  for (const auto& file : files_) {
    if (auto retry_at = file->retry_at()) limit = std::min<Clock::duration>(limit, *retry_at - now);
  }
  if (transfers_.any_held_back()) limit = std::min(limit, batch_.limiter.owed(now));
  return std::max<Clock::duration>(limit, Clock::duration::zero());
}

/// How many threads drive the transfers: one, unless there are so many
/// files that one thread's work per file (its request, its writes, its
/// digest) would keep the connections waiting. A few hundred small files
/// already keep one thread busy on a fast line; with fewer files one thread
/// keeps the exact largest-first order.
std::size_t lanes_for(std::size_t files, std::size_t connections) {
  return std::clamp<std::size_t>(files / kFilesPerLane, 1, std::min(kLanes, connections));
}

// The last bytes may have arrived ahead of their budget (one chunk at the
// most): the download ends only once they are earned, so that it never
// finishes sooner than its size allows at the limit.
void wait_out_the_limit(BandwidthLimiter& limiter, const std::atomic<bool>& cancel) {
  for (;;) {
    const auto owed = limiter.owed(Clock::now());
    if (owed <= Clock::duration::zero() || cancel.load(std::memory_order_relaxed)) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(owed, kCheckInterval));
  }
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
  const std::size_t connections = std::max<std::size_t>(options.concurrency, 1);
  const std::size_t lanes = lanes_for(items.size(), connections);
  std::vector<std::size_t> shares;
  std::vector<std::unique_ptr<net::Transfers>> transfers;
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    // The connections dealt out as evenly as they go.
    shares.push_back(connections / lanes + (lane < connections % lanes ? 1 : 0));
    auto made = net::Transfers::create(shares.back());
    if (!made) return std::unexpected(LauncherError::other("could not start the downloads"));
    transfers.push_back(std::move(made));
  }

  StartOrder order(items);
  ProgressTracker tracker(total_size(items), items.size(), sink);
  BandwidthLimiter limiter(options.bandwidth_limit, Clock::now());
  BatchOutcome outcome;
  VerifiedStaging staging(*options.files, staging_dir, outcome);
  SharedByLanes shared{.options = options,
                       .cancel = cancel,
                       .order = order,
                       .tracker = tracker,
                       .limiter = limiter,
                       .outcome = outcome,
                       .staging = staging};
  std::vector<std::unique_ptr<Lane>> running;
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    running.push_back(std::make_unique<Lane>(shared, staging_dir, shares[lane], *transfers[lane]));
  }
  auto drive = [&outcome](Lane& lane) {
    try {
      lane.run();
    } catch (const std::exception& error) {
      // Its files are gone with the lane; the others stop too.
      outcome.fail(LauncherError::other(std::string("download failed: ") + error.what()));
    }
  };
  {
    // The calling thread drives the first lane.
    std::vector<std::jthread> helpers;
    for (std::size_t lane = 1; lane < lanes; ++lane) helpers.emplace_back(drive, std::ref(*running[lane]));
    drive(*running[0]);
  }

  running.clear();
  staging.finish();
  if (!outcome.failed()) wait_out_the_limit(limiter, cancel);
  if (cancel.load(std::memory_order_relaxed)) return std::unexpected(LauncherError::cancelled());
  if (auto error = outcome.error()) return std::unexpected(std::move(*error));
  return {};
}

}  // namespace morvane::updater
