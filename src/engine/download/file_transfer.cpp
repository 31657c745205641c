/*
 * Carries one plan item from whatever the staging folder already holds to a verified partial file,
 * one state at a time. Blocking jobs leave their result in a future that poll() collects, while a
 * request reports through its end handler; both lead into the same step functions, so the members
 * change only there and need no lock of their own. Bytes already on disk set the offset of the
 * next request, and a complete file goes straight to the digest check. Failures meet in
 * attempt_failed(), which chooses between a fresh download, a pause and the end.
 */
#include "engine/download/file_transfer.hpp"

#include <utility>

#include "engine/download/downloader.hpp"
#include "engine/install/staging.hpp"
#include "foundation/log.hpp"

namespace morvane::updater {

namespace {

/// Files up to this size are verified and closed on the batch's thread.
constexpr std::uint64_t kVerifiedHere = 256 * 1024;

// Asks without blocking. A future whose result was already taken is no longer valid and counts as
// not ready, so no result is collected twice.
template <class T>
bool ready(const std::future<T>& future) {
  return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

// The job starts inside the initializer list, so staged_ and partial_ must stay declared before
// state_. It works on copies of both paths and on references into the batch and the item, never on
// the transfer's own members, which are still being set up.
FileTransfer::FileTransfer(DownloadBatch& batch, const PlanItem& item, const std::filesystem::path& staging_dir)
    : batch_(batch),
      item_(item),
      staged_(staged_path(staging_dir, item)),
      partial_(partial_path(staging_dir, item)),
      state_(Preparing{batch.jobs.submit<Prepared>(
          [&files = batch.files, staged = staged_, partial = partial_, size = item.size, &path = item.path,
           &cancel = batch.cancel, fresh = batch.options.staging_empty]() -> Result<Prepared> {
            Result<PartialContent> content = PartialContent{};
            // Nothing was staged before a fresh batch, whose folders are made.
            if (!fresh) {
              auto staged_earlier = take_staged(files, staged, size);
              if (!staged_earlier) return std::unexpected(std::move(staged_earlier.error()));
              if (*staged_earlier) return Prepared{.staged_earlier = true, .content = {}, .created = std::nullopt};
              content = updater::read_back(files, partial, size, cancel);
            }
            if (!content) return std::unexpected(std::move(content.error()));
            std::optional<platform::WritableFile> created;
            // Opening the file here keeps that disk work off the batch's thread. An empty item is
            // left out because close_verified() makes its file.
            if (content->offset == 0 && size > 0) {
              auto made = files.open_for_writing(partial, platform::WritableFile::Mode::Truncate);
              if (!made) return std::unexpected(LauncherError::from_file_error(made.error(), path));
              created.emplace(std::move(*made));
            }
            return Prepared{.staged_earlier = false, .content = std::move(*content), .created = std::move(created)};
          })}) {}

// Takes at most one step per call. The job's result is moved out of the future before the step
// runs, because the step replaces state_ and with it the future.
void FileTransfer::poll(Clock::time_point now) {
  if (auto* preparing = std::get_if<Preparing>(&state_); preparing != nullptr && ready(preparing->job)) {
    prepared(preparing->job.get());
  } else if (auto* reading = std::get_if<ReadingBack>(&state_); reading != nullptr && ready(reading->job)) {
    read_back(reading->job.get());
  } else if (auto* verifying = std::get_if<Verifying>(&state_); verifying != nullptr && ready(verifying->job)) {
    verified(verifying->job.get());
  } else if (auto* waiting = std::get_if<Waiting>(&state_); waiting != nullptr && waiting->until <= now) {
    begin_attempt();
  } else if (std::holds_alternative<Queued>(state_) && batch_.stopping()) {
    end(std::unexpected(LauncherError::cancelled()));
  }
}

// Preparing, ReadingBack and Verifying are left alone: their job still runs, and poll() ends the
// transfer or moves it on once the result is in.
void FileTransfer::stop() {
  if (std::holds_alternative<Requesting>(state_) || std::holds_alternative<Waiting>(state_) ||
      std::holds_alternative<Queued>(state_)) {
    end(std::unexpected(LauncherError::cancelled()));
  }
}

std::optional<FileTransfer::Clock::time_point> FileTransfer::retry_at() const {
  if (const auto* waiting = std::get_if<Waiting>(&state_)) return waiting->until;
  return std::nullopt;
}

void FileTransfer::prepared(Result<Prepared> prepared) {
  // Preparing fails only on the disk (or a stop): nothing to retry.
  if (!prepared) return end(std::unexpected(std::move(prepared.error())));
  if (prepared->staged_earlier) {
    // The whole size counts as downloaded although nothing was received. The item is not handed to
    // batch_.staging, since it already has its staged name.
    batch_.tracker.set_counted(counted_, item_.size);
    batch_.tracker.file_done(item_.path);
    return end({});
  }
  created_ = std::move(prepared->created);
  read_back(std::move(prepared->content));
}

void FileTransfer::begin_attempt() {
  if (batch_.stopping()) return end(std::unexpected(LauncherError::cancelled()));
  state_ = ReadingBack{batch_.jobs.submit<PartialContent>(
      [&files = batch_.files, partial = partial_, size = item_.size, &cancel = batch_.cancel] {
        return updater::read_back(files, partial, size, cancel);
      })};
}

void FileTransfer::read_back(Result<PartialContent> content) {
  if (!content) return attempt_failed(std::move(content.error()));
  if (batch_.stopping()) return end(std::unexpected(LauncherError::cancelled()));
  content_ = std::move(*content);
  batch_.tracker.set_counted(counted_, content_.offset);
  // An empty item also leaves here, as 0 equals 0, and so never sends a request.
  if (content_.offset == item_.size) return verify(std::nullopt);
  state_ = Queued{};
}

void FileTransfer::start_queued() {
  if (std::holds_alternative<Queued>(state_)) start_request();
}

void FileTransfer::start_request() {
  asked_ = true;
  batch_.tracker.begin_file(item_.path);
  ++batch_.requests_in_flight;
  holds_request_ = true;
  // The exchange empties created_, so only the first request gets the file made by preparing; a
  // later attempt passes none.
  auto& request = state_.emplace<Requesting>(batch_, item_, partial_, content_, counted_, std::exchange(created_, {}));
  auto started = request.start([this](net::Outcome outcome) { request_ended(outcome); });
  if (!started) {
    release_request();
    attempt_failed(std::move(started.error()));
  }
}

// Runs both when a request ends and again from end(); the flag keeps the second call from lowering
// the count twice. It has to run before attempt_failed(), because a file that goes into Waiting
// does not pass through end() and would keep its place during the pause.
void FileTransfer::release_request() {
  if (!holds_request_) return;
  holds_request_ = false;
  --batch_.requests_in_flight;
}

void FileTransfer::request_ended(const net::Outcome& outcome) {
  release_request();
  auto file = std::get<Requesting>(state_).conclude(outcome);
  if (!file) return attempt_failed(std::move(file.error()));
  verify(std::move(*file));
}

// Takes the open file after a request, or nothing when read_back() found every byte. The running
// digest is moved out of content_, which is filled anew by the next read_back() if this check
// fails.
void FileTransfer::verify(std::optional<platform::WritableFile> file) {
  asked_ = true;
  // Without a file all the bytes were there before this attempt; an empty
  // item's partial file is only made now.
  const bool create_empty = !file && item_.size == 0;
  // The limit is inclusive: 262144 bytes are checked here, 262145 go to a job.
  if (item_.size <= kVerifiedHere) {
    // Closing a small file costs less than handing it to another thread
    // and back, which most of a release of many small files would pay.
    return verified(close_verified(batch_.files, std::move(file), std::move(content_.hash),
                                   create_empty, partial_, item_));
  }
  state_ = Verifying{batch_.jobs.submit<void>(
      [&files = batch_.files, file = std::move(file), hash = std::move(content_.hash),
       create_empty, partial = partial_, &item = item_]() mutable {
        return close_verified(files, std::move(file), std::move(hash), create_empty, partial, item);
      })};
}

void FileTransfer::verified(Result<void> result) {
  if (!result) return attempt_failed(std::move(result.error()));
  batch_.staging.add(item_);
  batch_.tracker.file_done(item_.path);
  end({});
}

void FileTransfer::attempt_failed(LauncherError error) {
  // The partial file goes even when no second download follows, otherwise the next run would
  // resume from bytes known to be wrong. The one repeat is counted apart from retries_, so it uses
  // up no network retry and has no pause.
  if (error.kind() == LauncherError::Kind::HashMismatch) {
    discard_staged_file(batch_.files, partial_);
    if (!downloaded_again_) {
      log::warn(log::target::kDownloader, "{} failed verification, downloading it again", item_.path);
      downloaded_again_ = true;
      batch_.tracker.set_counted(counted_, 0);
      return begin_attempt();
    }
    return end(std::unexpected(std::move(error)));
  }
  if (error.kind() == LauncherError::Kind::Network && batch_.stopping()) {
    // Another file failed or the player cancelled: this one just stops.
    return end(std::unexpected(LauncherError::cancelled()));
  }
  const auto& pauses = batch_.options.retry_pauses;
  // With the default pauses the first failure finds retries_ at 0 and waits 1000 ms, the fourth
  // finds 3 and waits 8000 ms, and the fifth finds 4 and ends the file. The count is kept for the
  // whole transfer and does not start over after progress.
  if (error.kind() == LauncherError::Kind::Network && retries_ < pauses.size()) {
    log::warn(log::target::kDownloader, "{} (attempt {}): {}; retrying in {} ms", item_.path, retries_ + 1,
              error.message(), pauses[retries_].count());
    state_ = Waiting{Clock::now() + pauses[retries_]};
    ++retries_;
    return;
  }
  end(std::unexpected(std::move(error)));
}

void FileTransfer::end(Result<void> result) {
  release_request();
  state_ = Done{};
  if (!result) batch_.fail(std::move(result.error()));
}

}  // namespace morvane::updater
