/*
 * Gives verified downloads their staged names on a background thread, at most kShare files at a
 * time. Items queue under the mutex; the thread takes a share from the front, then flushes and
 * renames it with the lock released, so adding goes on during slow disk work. Failures are
 * recorded in the batch outcome.
 */
#include "engine/download/verified_staging.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include "engine/download/download_batch.hpp"
#include "engine/install/staging.hpp"

namespace morvane::updater {

namespace {

/// Files flushed together: where a flush reaches the whole file system it
/// costs one per share; the names of a share are all the thread holds.
constexpr std::size_t kShare = 4096;

}  // namespace

// thread_ is the last member declared, so everything run uses is built before it starts.
VerifiedStaging::VerifiedStaging(platform::FileOps& files, const std::filesystem::path& staging_dir,
                                 BatchOutcome& outcome)
    : files_(files), staging_dir_(staging_dir), outcome_(outcome), thread_([this] { run(); }) {}

VerifiedStaging::~VerifiedStaging() { finish(); }

// Only the pointer is kept, so the item must outlive its staging.
void VerifiedStaging::add(const PlanItem& item) {
  std::lock_guard lock(mutex_);
  pending_.push_back(&item);
  if (pending_.size() >= kShare) changed_.notify_one();
}

void VerifiedStaging::finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  changed_.notify_one();
  // The check lets the destructor call this again after an explicit finish.
  if (thread_.joinable()) thread_.join();
}

void VerifiedStaging::run() {
  std::vector<const PlanItem*> share;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return finishing_ || pending_.size() >= kShare; });
      // Reached empty only when finishing: with 5000 files queued at that point, the rounds take
      // 4096, then 904, then return.
      if (pending_.empty()) return;
      const std::size_t taken = std::min(pending_.size(), kShare);
      share.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    // An exception leaving the thread function would terminate the process.
    try {
      stage(share);
    } catch (const std::exception& error) {
      outcome_.fail(LauncherError::other(std::string("staging failed: ") + error.what()));
    }
  }
}

void VerifiedStaging::stage(const std::vector<const PlanItem*>& share) {
  std::vector<platform::StoredPath> partials;
  partials.reserve(share.size());
  for (const PlanItem* item : share) partials.push_back(partial_path(staging_dir_, *item));
  if (auto flushed = files_.flush_files(partials); !flushed) {
    outcome_.fail(LauncherError::from_file_error(flushed.error()));
    return;
  }
  // The staged name need not reach the device: a lost rename only means a
  // read-back.
  for (std::size_t i = 0; i < share.size(); ++i) {
    // A failure here leaves the share's earlier files staged and the rest under their partial
    // names.
    if (auto renamed = files_.rename_replace_unflushed(partials[i].path(), staged_path(staging_dir_, *share[i]));
        !renamed) {
      outcome_.fail(LauncherError::from_file_error(renamed.error()));
      return;
    }
  }
}

}  // namespace morvane::updater
