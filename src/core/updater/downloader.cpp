#include "core/updater/downloader.hpp"

#include <curl/curl.h>
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <condition_variable>
#include <future>
#include <mutex>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/log.hpp"
#include "core/net/http_client.hpp"
#include "core/net/status_phrase.hpp"
#include "core/net/transport_error.hpp"
#include "core/net/url.hpp"
#include "core/runtime.hpp"
#include "core/updater/bandwidth_limiter.hpp"
#include "core/updater/content_range.hpp"
#include "core/updater/progress_tracker.hpp"
#include "core/updater/staging.hpp"
#include "core/util/sha256.hpp"
#include "core/util/unicode.hpp"
#include "platform/platform.hpp"

namespace morvane::updater {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// Block size for reading a partial file back into the digest.
constexpr std::size_t kReadBackBlock = 256 * 1024;
/// curl's receive buffer per transfer: large enough that a fast loopback
/// or LAN transfer is not dominated by per-chunk work, small enough that
/// six of them cost nothing.
constexpr long kReceiveBuffer = 256 * 1024;
/// Under a bandwidth limit a chunk is at most this much of a second's
/// budget, so a transfer held back waits a fraction of a second, never long
/// enough for a server to give up on it.
constexpr long kChunksPerSecondOfBudget = 16;
constexpr long kSmallestReceiveBuffer = 16 * 1024;

long receive_buffer_for(std::uint64_t bandwidth_limit) {
  if (bandwidth_limit == 0) return kReceiveBuffer;
  const auto share = static_cast<long>(std::min<std::uint64_t>(bandwidth_limit / kChunksPerSecondOfBudget, kReceiveBuffer));
  return std::max(share, kSmallestReceiveBuffer);
}

/// The longest the driver goes without looking at the cancel flag.
constexpr auto kCheckInterval = std::chrono::milliseconds(100);

using util::Sha256;

LauncherError file_error(const std::error_code& error) { return LauncherError::from_file_error(error); }

struct ReadBack {
  std::uint64_t offset = 0;
  Sha256 hash;
};

/// Reads what an earlier attempt or run left in the partial file, so the
/// transfer can resume after it. A partial file longer than the item cannot
/// be the item's prefix and is deleted, and so is anything at the name that
/// is not a file of our own (a link, a hard link, a FIFO): the download
/// then starts afresh.
Result<ReadBack> read_back(platform::FileOps& files, const fs::path& partial, std::uint64_t size,
                           const std::atomic<bool>& cancel) {
  ReadBack result;
  auto metadata = files.link_metadata(partial);
  if (!metadata) return result;
  if (!is_own_staged_file(*metadata) || metadata->size > size) {
    (void)files.remove_file(partial);
    return result;
  }
  auto file = platform::SharedReadFile::open(partial);
  if (!file) return std::unexpected(file_error(file.error()));
  std::vector<std::byte> block(kReadBackBlock);
  while (result.offset < metadata->size) {
    if (cancel.load(std::memory_order_relaxed)) return std::unexpected(LauncherError::cancelled());
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), metadata->size - result.offset));
    auto count = file->read(std::span(block.data(), wanted));
    if (!count) return std::unexpected(file_error(count.error()));
    if (*count == 0) break;
    result.hash.update(std::string_view(reinterpret_cast<const char*>(block.data()), *count));
    result.offset += *count;
  }
  return result;
}

enum class Stage : std::uint8_t { Preparing, ReadingBack, Transferring, Finishing, Pausing, Done };

/// One item's progress through its attempts. Owned and touched only by the
/// driving thread, except the state handed whole to a blocking job.
struct Task {
  const PlanItem* item = nullptr;
  fs::path staged;
  fs::path partial;
  Stage stage = Stage::Preparing;
  std::size_t attempt = 0;
  bool downloaded_again = false;
  std::uint64_t counted = 0;  ///< this file's bytes in the tracker
  Sha256 hash;
  std::uint64_t offset = 0;  ///< bytes in the partial file, all in `hash`

  std::future<Result<bool>> prepare_job;  ///< true: staged earlier
  std::future<Result<ReadBack>> read_job;
  std::future<Result<void>> finish_job;
  Clock::time_point retry_at;

  // The request in flight.
  std::optional<net::EasyHandle> handle;
  std::optional<platform::WritableFile> file;
  std::size_t urls_visited = 0;
  std::optional<std::string> content_range;
  bool answered = false;  ///< the status of the final response was acted on
  bool accepted = false;  ///< the body goes into the partial file
  bool redirected = false;
  bool overlong = false;
  bool paused = false;  ///< held back by the bandwidth limit
  std::optional<LauncherError> failure;  ///< decided while receiving
};

template <class T>
bool ready(const std::future<T>& future) {
  return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

class Batch {
 public:
  Batch(const std::vector<PlanItem>& items, const fs::path& staging_dir, const DownloadOptions& options,
        ProgressSink& sink, const std::atomic<bool>& cancel, CURLM* multi)
      : items_(items),
        staging_dir_(staging_dir),
        options_(options),
        cancel_(cancel),
        multi_(multi),
        client_(options.client != nullptr ? *options.client : net::download_client()),
        tracker_(std::accumulate(items.begin(), items.end(), std::uint64_t{0},
                                 [](std::uint64_t sum, const PlanItem& item) { return sum + item.size; }),
                 items.size(), sink),
        limiter_(options.bandwidth_limit, Clock::now()),
        own_files_(options.files != nullptr ? nullptr : platform::confined_file_ops(staging_dir)),
        files_(options.files != nullptr ? *options.files : *own_files_) {}

  /// Waits for the blocking jobs: none may touch the multi handle once the
  /// batch is gone.
  ~Batch();

  Result<void> run();

 private:
  bool stopping() const { return failed_ || cancel_.load(std::memory_order_relaxed); }

  template <class T, class Work>
  std::future<Result<T>> submit(Work work);

  void start(const PlanItem& item);
  void prepared(Task& task, Result<bool> result);
  void begin_attempt(Task& task);
  void read_back_done(Task& task, Result<ReadBack> result);
  void finish(Task& task, bool create_empty);
  void start_request(Task& task, const net::Url& url);
  bool receive(Task& task, std::string_view chunk);
  void answer(Task& task);
  void transfer_done(Task& task, CURLcode code);
  void attempt_failed(Task& task, LauncherError error);
  void end(Task& task, Result<void> result);
  void drop_partial(Task& task);
  void stop_all();
  void poll_jobs();
  void stage_verified();
  void resume_paused();
  void wait_out_the_limit();
  Clock::duration wait_limit(Clock::time_point now);

  const std::vector<PlanItem>& items_;
  const fs::path& staging_dir_;
  const DownloadOptions& options_;
  const std::atomic<bool>& cancel_;
  CURLM* multi_;
  net::HttpClient& client_;
  ProgressTracker tracker_;
  BandwidthLimiter limiter_;
  std::unique_ptr<platform::FileOps> own_files_;
  platform::FileOps& files_;

  std::vector<std::unique_ptr<Task>> tasks_;
  /// Verified partial files and their staged names, renamed at the end.
  std::vector<std::pair<fs::path, fs::path>> verified_;
  bool failed_ = false;
  std::optional<LauncherError> error_;
  /// Blocking jobs not yet finished with the multi handle (see submit).
  std::mutex jobs_mutex_;
  std::condition_variable jobs_done_;
  std::size_t jobs_running_ = 0;
};

template <class T, class Work>
std::future<Result<T>> Batch::submit(Work work) {
  // The result is set before the driver is woken, so a woken driver finds
  // it ready. The driver may then finish and free the multi handle at
  // once: the wake-up is counted as running work, which the batch waits
  // for before it ends.
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  // The pool takes copyable tasks; the work may own a file.
  auto shared_work = std::make_shared<Work>(std::move(work));
  {
    std::lock_guard lock(jobs_mutex_);
    ++jobs_running_;
  }
  blocking_pool().post([this, promise, shared_work] {
    try {
      promise->set_value((*shared_work)());
    } catch (...) {
      promise->set_value(std::unexpected(LauncherError::io("background task failed")));
    }
    if (options_.before_wakeup) options_.before_wakeup();
    std::lock_guard lock(jobs_mutex_);
    curl_multi_wakeup(multi_);
    if (--jobs_running_ == 0) jobs_done_.notify_all();
  });
  return future;
}

Batch::~Batch() {
  std::unique_lock lock(jobs_mutex_);
  jobs_done_.wait(lock, [&] { return jobs_running_ == 0; });
}

Result<void> Batch::run() {
  std::vector<const PlanItem*> order;
  order.reserve(items_.size());
  for (const auto& item : items_) order.push_back(&item);
  std::stable_sort(order.begin(), order.end(), [](const PlanItem* a, const PlanItem* b) { return a->size > b->size; });

  std::size_t next = 0;
  for (;;) {
    while (!stopping() && tasks_.size() < std::max<std::size_t>(options_.concurrency, 1) && next < order.size()) start(*order[next++]);
    if (tasks_.empty()) break;
    if (stopping()) stop_all();
    poll_jobs();

    auto now = Clock::now();
    for (auto& task : tasks_) {
      if (task->stage == Stage::Pausing && task->retry_at <= now) begin_attempt(*task);
    }
    std::erase_if(tasks_, [](const auto& task) { return task->stage == Stage::Done; });
    if (tasks_.empty()) continue;

    resume_paused();
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Task* task = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &task);
      if (task != nullptr) transfer_done(*task, message->data.result);
    }
    std::erase_if(tasks_, [](const auto& task) { return task->stage == Stage::Done; });
    if (tasks_.empty() || stopping()) continue;

    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(wait_limit(Clock::now()));
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max<std::int64_t>(timeout.count(), 0)), nullptr);
  }

  stage_verified();
  if (!stopping()) wait_out_the_limit();
  if (cancel_.load(std::memory_order_relaxed)) return std::unexpected(LauncherError::cancelled());
  if (error_) return std::unexpected(*error_);
  return {};
}

// A staged file is later trusted by its length alone, so its bytes must be
// on the device before it has that name. Verified files keep their partial
// names until one flush of the file system has put all of them there, then
// take their staged names; a power cut before that leaves complete partial
// files, which the next run reads back and verifies again.
void Batch::stage_verified() {
  if (verified_.empty()) return;
  if (auto flushed = files_.flush_file_system(staging_dir_); !flushed) {
    if (!error_) error_ = file_error(flushed.error());
    failed_ = true;
    return;
  }
  for (const auto& [partial, staged] : verified_) {
    // The staged name need not reach the device: a lost rename only means
    // a read-back.
    if (auto renamed = files_.rename_replace_unflushed(partial, staged); !renamed) {
      if (!error_) error_ = file_error(renamed.error());
      failed_ = true;
    }
  }
}

void Batch::resume_paused() {
  if (!limiter_.limited() || limiter_.owed(Clock::now()) > Clock::duration::zero()) return;
  for (auto& task : tasks_) {
    if (task->paused && task->handle) {
      task->paused = false;
      // May hand the held-back chunk to receive() at once.
      task->handle->resume();
    }
  }
}

// The last bytes may have arrived ahead of their budget (one chunk at the
// most): the batch ends only once they are earned, so that a batch never
// finishes sooner than its size allows at the limit.
void Batch::wait_out_the_limit() {
  for (;;) {
    const auto owed = limiter_.owed(Clock::now());
    if (owed <= Clock::duration::zero() || cancel_.load(std::memory_order_relaxed)) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(owed, kCheckInterval));
  }
}

Clock::duration Batch::wait_limit(Clock::time_point now) {
  Clock::duration limit = kCheckInterval;
  bool held_back = false;
  for (const auto& task : tasks_) {
    if (task->stage == Stage::Pausing) limit = std::min<Clock::duration>(limit, task->retry_at - now);
    held_back = held_back || task->paused;
  }
  if (held_back) limit = std::min(limit, limiter_.owed(now));
  return std::max<Clock::duration>(limit, Clock::duration::zero());
}

void Batch::start(const PlanItem& item) {
  auto owned = std::make_unique<Task>();
  Task& task = *owned;
  tasks_.push_back(std::move(owned));
  task.item = &item;
  task.staged = staged_path(staging_dir_, item);
  task.partial = partial_path(staging_dir_, item);
  task.stage = Stage::Preparing;
  task.prepare_job = submit<bool>([&files = files_, staged = task.staged, size = item.size]() -> Result<bool> {
    if (auto metadata = files.link_metadata(staged)) {
      // The digest is in the name and a staged file is only made by a
      // verified rename, so the right length is proof enough.
      if (is_own_staged_file(*metadata) && metadata->size == size) return true;
      (void)files.remove_file(staged);
    }
    if (auto made = files.create_directories(staged.parent_path()); !made) {
      return std::unexpected(file_error(made.error()));
    }
    return false;
  });
}

void Batch::prepared(Task& task, Result<bool> result) {
  if (!result) return end(task, std::unexpected(std::move(result.error())));
  if (*result) {
    tracker_.set_counted(task.counted, task.item->size);
    tracker_.file_done();
    return end(task, {});
  }
  tracker_.begin_file(task.item->path);
  begin_attempt(task);
}

void Batch::begin_attempt(Task& task) {
  if (stopping()) return end(task, std::unexpected(LauncherError::cancelled()));
  task.stage = Stage::ReadingBack;
  task.read_job = submit<ReadBack>([&files = files_, partial = task.partial, size = task.item->size,
                                    &cancel = cancel_] { return read_back(files, partial, size, cancel); });
}

void Batch::read_back_done(Task& task, Result<ReadBack> result) {
  if (!result) return attempt_failed(task, std::move(result.error()));
  if (stopping()) return end(task, std::unexpected(LauncherError::cancelled()));
  task.offset = result->offset;
  task.hash = std::move(result->hash);
  tracker_.set_counted(task.counted, task.offset);
  if (task.offset == task.item->size) return finish(task, task.item->size == 0);

  auto url = net::Url::parse(task.item->url);
  if (!url) return attempt_failed(task, LauncherError::network(fmt::format("{}: {}", task.item->path, url.error())));
  task.urls_visited = 1;
  start_request(task, *url);
}

void Batch::finish(Task& task, bool create_empty) {
  task.stage = Stage::Finishing;
  task.finish_job = submit<void>([&files = files_, file = std::exchange(task.file, std::nullopt),
                                  hash = std::move(task.hash), create_empty, partial = task.partial,
                                  item = task.item]() mutable -> Result<void> {
    if (create_empty) {
      auto created = files.open_for_writing(partial, platform::WritableFile::Mode::Truncate);
      if (!created) return std::unexpected(file_error(created.error()));
    }
    file.reset();
    if (!util::equals_ignore_ascii_case(hash.hex(), item->sha256)) {
      return std::unexpected(LauncherError::hash_mismatch(item->path));
    }
    return {};
  });
  task.hash = Sha256();
}

void Batch::start_request(Task& task, const net::Url& url) {
  auto handle = client_.new_handle();
  if (!handle) return end(task, std::unexpected(std::move(handle.error())));
  task.handle.emplace(std::move(*handle));
  task.content_range.reset();
  task.answered = false;
  task.accepted = false;
  task.redirected = false;
  task.overlong = false;
  task.failure.reset();

  net::EasyHandle& easy = *task.handle;
  easy.set_url(url);
  std::vector<std::string> headers;
  if (task.offset > 0) headers.push_back(fmt::format("Range: bytes={}-", task.offset));
  easy.set_headers(headers);
  easy.on_header([&task](std::string_view line) {
    if (line.starts_with("HTTP/")) {
      task.content_range.reset();
    } else if (line.size() > 14 && util::equals_ignore_ascii_case(line.substr(0, 14), "content-range:")) {
      line.remove_prefix(14);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
      task.content_range = std::string(line);
    }
    return true;
  });
  easy.on_body([this, &task](std::string_view chunk) { return receive(task, chunk); });
  task.paused = false;
  if (limiter_.limited()) {
    // Paced chunk by chunk: a chunk is taken only while nothing is owed,
    // otherwise the transfer pauses (nothing is read from the server) until
    // the budget allows. Small chunks keep each pause short.
    easy.gate_body([this, &task] {
      if (limiter_.owed(Clock::now()) == Clock::duration::zero()) return true;
      task.paused = true;
      return false;
    });
  }
  curl_easy_setopt(easy.get(), CURLOPT_PRIVATE, &task);
  curl_easy_setopt(easy.get(), CURLOPT_BUFFERSIZE, receive_buffer_for(options_.bandwidth_limit));
  easy.begin_transfer();
  task.stage = Stage::Transferring;
  if (curl_multi_add_handle(multi_, easy.get()) != CURLM_OK) {
    task.handle.reset();
    return end(task, std::unexpected(LauncherError::other("could not start a transfer")));
  }
}

void Batch::answer(Task& task) {
  task.answered = true;
  const PlanItem& item = *task.item;
  const long status = task.handle->response_code();
  const bool resuming = task.offset > 0;
  if (status >= 200 && status < 300) {
    auto mode = platform::WritableFile::Mode::Truncate;
    if (resuming && status == 206) {
      const auto start = task.content_range ? content_range_start(*task.content_range) : std::nullopt;
      if (start != task.offset) {
        drop_partial(task);
        task.failure = LauncherError::network(fmt::format("{}: server resumed at the wrong offset", item.path));
        return;
      }
      mode = platform::WritableFile::Mode::Append;
    } else if (resuming) {
      // The server sends the whole file: start over with it.
      task.hash.reset();
      task.offset = 0;
      tracker_.set_counted(task.counted, 0);
    }
    auto file = files_.open_for_writing(task.partial, mode);
    if (!file) {
      task.failure = file_error(file.error());
      return;
    }
    task.file.emplace(std::move(*file));
    task.accepted = true;
  } else if (net::is_redirect_status(status) && task.handle->redirect_url()) {
    task.redirected = true;
  } else if (status == 403 || status == 404) {
    task.failure = LauncherError::not_found(fmt::format("{} ({})", item.path, net::describe_status(status)));
  } else if (status == 416) {
    drop_partial(task);
    task.failure = LauncherError::network(fmt::format("{}: server refused to resume", item.path));
  } else {
    task.failure =
        LauncherError::network(fmt::format("{}: server answered {}", item.path, net::describe_status(status)));
  }
}

bool Batch::receive(Task& task, std::string_view chunk) {
  if (!task.answered) answer(task);
  if (task.failure) return false;
  if (!task.accepted) return true;  // a redirect's own body
  if (stopping()) {
    task.failure = LauncherError::cancelled();
    return false;
  }
  // Checked before writing: bytes beyond the item's size are never stored.
  if (chunk.size() > task.item->size - task.offset) {
    task.overlong = true;
    task.failure = LauncherError::network(fmt::format("{}: more data than expected", task.item->path));
    return false;
  }
  if (auto written = task.file->write(chunk); !written) {
    task.failure = file_error(written.error());
    return false;
  }
  task.hash.update(chunk);
  task.offset += chunk.size();
  tracker_.add_chunk(task.counted, chunk.size());
  if (limiter_.limited()) (void)limiter_.account(chunk.size(), Clock::now());
  return true;
}

void Batch::transfer_done(Task& task, CURLcode code) {
  net::EasyHandle& easy = *task.handle;
  curl_multi_remove_handle(multi_, easy.get());
  if (!task.answered && !task.failure && code == CURLE_OK && easy.response_code() != 0) answer(task);
  const net::TransportError transport = easy.transport_error(code);
  const long status = easy.response_code();
  const std::optional<std::string> location = task.redirected ? easy.redirect_url() : std::nullopt;
  task.handle.reset();
  const PlanItem& item = *task.item;

  if (task.failure) {
    task.file.reset();
    if (task.overlong) drop_partial(task);
    return attempt_failed(task, std::move(*task.failure));
  }
  if (code != CURLE_OK || !task.accepted || task.offset < item.size) {
    // Whatever arrived stays in the partial file for the next attempt.
    task.file.reset();
  }
  if (code != CURLE_OK) {
    return attempt_failed(task,
                          LauncherError::network(fmt::format("{}: {}", item.path, net::describe_transport_error(transport))));
  }
  if (task.redirected && location) {
    auto target = net::Url::parse(*location);
    std::optional<std::string> refusal;
    if (!target) {
      refusal = task.urls_visited >= net::kMaxUrlsPerRequest ? "too many redirects" : "redirect to an unusable URL";
    } else {
      refusal = net::refuse_redirect(task.urls_visited, *target);
    }
    if (refusal) {
      const auto text = net::describe_transport_error(net::TransportError::refused_redirect(std::move(*refusal)));
      return attempt_failed(task, LauncherError::network(fmt::format("{}: {}", item.path, text)));
    }
    ++task.urls_visited;
    return start_request(task, *target);
  }
  if (!task.accepted) {
    return attempt_failed(task, LauncherError::network(fmt::format("{}: server answered {}", item.path,
                                                                   net::describe_status(status))));
  }
  if (task.offset < item.size) {
    return attempt_failed(task, LauncherError::network(fmt::format("{}: transfer ended early ({} of {} bytes)",
                                                                   item.path, task.offset, item.size)));
  }
  finish(task, false);
}

void Batch::attempt_failed(Task& task, LauncherError error) {
  const PlanItem& item = *task.item;
  if (error.kind() == LauncherError::Kind::HashMismatch) {
    (void)files_.remove_file(task.partial);
    if (!task.downloaded_again) {
      log::warn(kDownloaderLogTarget, "{} failed verification, downloading it again", item.path);
      task.downloaded_again = true;
      tracker_.set_counted(task.counted, 0);
      return begin_attempt(task);
    }
    return end(task, std::unexpected(std::move(error)));
  }
  if (error.kind() == LauncherError::Kind::Network && stopping()) {
    // Another file failed or the player cancelled: this one just stops.
    return end(task, std::unexpected(LauncherError::cancelled()));
  }
  if (error.kind() == LauncherError::Kind::Network && task.attempt < options_.retry_pauses.size()) {
    const auto pause = options_.retry_pauses[task.attempt];
    log::warn(kDownloaderLogTarget, "{} (attempt {}): {}; retrying in {} ms", item.path, task.attempt + 1,
              error.message(), pause.count());
    ++task.attempt;
    task.stage = Stage::Pausing;
    task.retry_at = Clock::now() + pause;
    return;
  }
  end(task, std::unexpected(std::move(error)));
}

void Batch::end(Task& task, Result<void> result) {
  task.stage = Stage::Done;
  if (result) return;
  const bool first_real = !error_ || (error_->kind() == LauncherError::Kind::Cancelled &&
                                      result.error().kind() != LauncherError::Kind::Cancelled);
  if (first_real) error_ = std::move(result.error());
  failed_ = true;
}

void Batch::drop_partial(Task& task) {
  task.file.reset();
  (void)files_.remove_file(task.partial);
  tracker_.set_counted(task.counted, 0);
}

void Batch::stop_all() {
  for (auto& task : tasks_) {
    if (task->stage == Stage::Transferring) {
      curl_multi_remove_handle(multi_, task->handle->get());
      task->handle.reset();
      task->file.reset();
      end(*task, std::unexpected(LauncherError::cancelled()));
    } else if (task->stage == Stage::Pausing) {
      end(*task, std::unexpected(LauncherError::cancelled()));
    }
    // Tasks with a blocking job in flight end when it reports back.
  }
}

void Batch::poll_jobs() {
  for (auto& owned : tasks_) {
    Task& task = *owned;
    if (task.stage == Stage::Preparing && ready(task.prepare_job)) {
      prepared(task, task.prepare_job.get());
    } else if (task.stage == Stage::ReadingBack && ready(task.read_job)) {
      read_back_done(task, task.read_job.get());
    } else if (task.stage == Stage::Finishing && ready(task.finish_job)) {
      auto result = task.finish_job.get();
      if (result) {
        verified_.emplace_back(task.partial, task.staged);
        tracker_.file_done();
        end(task, {});
      } else {
        attempt_failed(task, std::move(result.error()));
      }
    }
  }
}

}  // namespace

Result<void> download_all(const std::vector<PlanItem>& items, const std::filesystem::path& staging_dir,
                          const DownloadOptions& options, ProgressSink& sink, const std::atomic<bool>& cancel) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
  if (!multi) return std::unexpected(LauncherError::other("could not start the downloads"));
  curl_multi_setopt(multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(std::max<std::size_t>(options.concurrency, 1)));
  if (options.files == nullptr) {
    // Confined to the staging folder itself, which must then exist.
    if (auto made = platform::create_directories(staging_dir); !made) {
      return std::unexpected(LauncherError::from_file_error(made.error()));
    }
  }
  Batch batch(items, staging_dir, options, sink, cancel, multi.get());
  return batch.run();
}

}  // namespace morvane::updater
