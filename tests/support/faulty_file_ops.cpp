/*
 * Puts a counting and fault layer in front of the real file operations. A call passes through
 * intercept(), which numbers it, runs matching hooks and may refuse it; otherwise the real
 * operation runs, and report() shows its success to the watcher. A file opened for writing is
 * wrapped in a Writer that sends writes and flushes back through the same steps. One mutex guards
 * rules, counts, disk space and watcher, but is not held while hooks, real operations or the
 * watcher run, so these may call back in.
 */
#include "support/faulty_file_ops.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace morvane::testing {

namespace fs = std::filesystem;

/// A file opened through the faulty operations: its writes and flushes are
/// calls of their own, with rules, the disk's space and the watcher.
class FaultyFileOps::Writer final : public platform::FileWriter {
 public:
  // Keeps a reference to `ops`, so the FaultyFileOps must outlive the files opened through it.
  Writer(FaultyFileOps& ops, fs::path path, std::unique_ptr<platform::FileWriter> real)
      : ops_(ops), path_(std::move(path)), real_(std::move(real)) {}

  std::expected<void, std::error_code> write(std::string_view bytes) override {
    // Rules come before the space: a write they refuse takes nothing from the disk's budget and
    // does not reach the real file.
    if (auto error = ops_.intercept(FileOp::Write, path_)) return std::unexpected(*error);
    const std::uint64_t fits = ops_.take_space(bytes.size());
    // With 10 bytes left, a write of 15 stores the first 10 and fails. The real result is dropped
    // because the caller gets the disk-full error either way, and the watcher does not see the
    // partial write.
    if (fits < bytes.size()) {
      (void)real_->write(bytes.substr(0, static_cast<std::size_t>(fits)));
      return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
    }
    auto written = real_->write(bytes);
    // Path and bytes go out as a reference and a view, good only during the watcher's call; a
    // watcher that keeps them must copy.
    if (written) ops_.report({FileOp::Write, path_, nullptr, {}, bytes});
    return written;
  }

  std::expected<void, std::error_code> sync_to_disk() override {
    if (auto error = ops_.intercept(FileOp::FlushFile, path_)) return std::unexpected(*error);
    auto flushed = real_->sync_to_disk();
    if (flushed) ops_.report({FileOp::FlushFile, path_});
    return flushed;
  }

 private:
  FaultyFileOps& ops_;
  fs::path path_;
  std::unique_ptr<platform::FileWriter> real_;
};

void FaultyFileOps::add(FaultRule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

// Replaces a former budget instead of adding to it; 0 makes the disk full at once.
void FaultyFileOps::fill_disk_after(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  space_left_ = bytes;
}

void FaultyFileOps::clear_faults() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  space_left_.reset();
}

void FaultyFileOps::watch(std::function<void(const FileCall&)> watcher) {
  std::lock_guard lock(mutex_);
  watcher_ = std::move(watcher);
}

// Refused calls count too, as intercept() counts before it looks at the rules. Write and FlushFile
// are counted across all files together, not per file.
std::size_t FaultyFileOps::calls(FileOp op) const {
  std::lock_guard lock(mutex_);
  return counts_[static_cast<std::size_t>(op)];
}

std::optional<std::error_code> FaultyFileOps::intercept(FileOp op, const fs::path& path) {
  // Copies, so a hook may add or clear rules without disturbing the loop that found it.
  std::vector<std::function<void()>> hooks;
  std::optional<std::error_code> injected;
  {
    std::lock_guard lock(mutex_);
    // Numbers run from the object's creation, not from when a rule was added: after two renames,
    // the next is number 3 and a rule for rename 1 no longer matches. A hook that makes the same
    // operation takes the next number, so with `call` 0 it could recurse without end.
    const std::size_t number = ++counts_[static_cast<std::size_t>(op)];
    for (const FaultRule& rule : rules_) {
      if (rule.op != op || (rule.call != 0 && rule.call != number)) continue;
      // Runs with the mutex held, so path_matches must not use this object; it would lock the same
      // mutex twice.
      if (rule.path_matches && !rule.path_matches(path)) continue;
      if (rule.hook) hooks.push_back(rule.hook);
      // The first matching error in the order of adding wins, yet the loop goes on so that the
      // hooks of later rules still run before the call is refused.
      if (rule.error && !injected) injected = rule.error;
    }
  }
  // Outside the lock: a hook may itself go through these operations.
  for (const auto& hook : hooks) hook();
  return injected;
}

std::uint64_t FaultyFileOps::take_space(std::uint64_t wanted) {
  std::lock_guard lock(mutex_);
  // No budget means an unlimited disk. With 100 left, a first request for 60 gets 60 and leaves
  // 40; a second gets 40 and leaves 0. Taking the minimum keeps the unsigned subtraction from
  // wrapping.
  if (!space_left_) return wanted;
  const std::uint64_t fits = std::min(wanted, *space_left_);
  *space_left_ -= fits;
  return fits;
}

void FaultyFileOps::report(const FileCall& call) {
  // Copied out so the watcher runs unlocked and may even replace itself through watch().
  std::function<void(const FileCall&)> watcher;
  {
    std::lock_guard lock(mutex_);
    watcher = watcher_;
  }
  if (watcher) watcher(call);
}

template <class Call>
auto FaultyFileOps::forward(FileOp op, const fs::path& path, Call call) -> decltype(call()) {
  if (auto error = intercept(op, path)) return std::unexpected(*error);
  auto result = call();
  // Tests for success, not for the value: free_bytes() answering 0 is still reported.
  if (result) report({op, path});
  return result;
}

template <class Call>
std::expected<void, std::error_code> FaultyFileOps::forward_many(FileOp op, std::span<const platform::StoredPath> paths,
                                                                 Call call) {
  // An empty list has no first path, so rules and watcher see an empty one, and the call still
  // counts.
  const fs::path first = paths.empty() ? fs::path() : paths.front().path();
  if (auto error = intercept(op, first)) return std::unexpected(*error);
  auto done = call();
  if (done) report({.op = op, .path = first, .files = paths});
  return done;
}

std::expected<platform::SharedReadFile, std::error_code> FaultyFileOps::open_for_reading(const fs::path& path) {
  return forward(FileOp::OpenForReading, path, [&] { return real_->open_for_reading(path); });
}

std::expected<platform::SharedReadFile, std::error_code> FaultyFileOps::open_document(const fs::path& path) {
  return forward(FileOp::OpenDocument, path, [&] { return real_->open_document(path); });
}

std::expected<std::string, std::error_code> FaultyFileOps::read_file(const fs::path& path, std::size_t limit) {
  return forward(FileOp::ReadFile, path, [&] { return real_->read_file(path, limit); });
}

std::expected<platform::FileMetadata, std::error_code> FaultyFileOps::lookup_metadata(const fs::path& path) {
  return forward(FileOp::LookupMetadata, path, [&] { return real_->lookup_metadata(path); });
}

std::expected<platform::FileMetadata, std::error_code> FaultyFileOps::lookup_link_metadata(const fs::path& path) {
  return forward(FileOp::LookupLinkMetadata, path, [&] { return real_->lookup_link_metadata(path); });
}

// Asks the real disk: fill_disk_after() has no effect on the answer.
std::expected<std::uint64_t, std::error_code> FaultyFileOps::free_bytes(const fs::path& path) {
  return forward(FileOp::FreeBytes, path, [&] { return real_->free_bytes(path); });
}

std::expected<fs::path, std::error_code> FaultyFileOps::canonical_path(const fs::path& path) {
  return forward(FileOp::CanonicalPath, path, [&] { return real_->canonical_path(path); });
}

std::expected<platform::FileMetadata, std::error_code> FaultyFileOps::file_metadata(const fs::path& path) {
  return forward(FileOp::FileMetadata, path, [&] { return real_->file_metadata(path); });
}

std::expected<platform::FileMetadata, std::error_code> FaultyFileOps::link_metadata(const fs::path& path) {
  return forward(FileOp::LinkMetadata, path, [&] { return real_->link_metadata(path); });
}

std::expected<std::vector<platform::FolderEntry>, std::error_code> FaultyFileOps::list_folder(const fs::path& path) {
  return forward(FileOp::ListFolder, path, [&] { return real_->list_folder(path); });
}

// Not through forward(), because the watcher also gets the new name. Rules match on `from` alone.
std::expected<void, std::error_code> FaultyFileOps::rename_replace(const fs::path& from, const fs::path& to) {
  if (auto error = intercept(FileOp::Rename, from)) return std::unexpected(*error);
  auto renamed = real_->rename_replace(from, to);
  if (renamed) report({FileOp::Rename, from, &to});
  return renamed;
}

std::expected<void, std::error_code> FaultyFileOps::rename_replace_unflushed(const fs::path& from, const fs::path& to) {
  if (auto error = intercept(FileOp::RenameUnflushed, from)) return std::unexpected(*error);
  auto renamed = real_->rename_replace_unflushed(from, to);
  if (renamed) report({FileOp::RenameUnflushed, from, &to});
  return renamed;
}

std::expected<void, std::error_code> FaultyFileOps::flush_folder(const fs::path& path) {
  return forward(FileOp::FlushFolder, path, [&] { return real_->flush_folder(path); });
}

std::expected<void, std::error_code> FaultyFileOps::flush_folders(std::span<const platform::StoredPath> folders) {
  return forward_many(FileOp::FlushFolders, folders, [&] { return real_->flush_folders(folders); });
}

std::expected<void, std::error_code> FaultyFileOps::flush_files(std::span<const platform::StoredPath> files) {
  return forward_many(FileOp::FlushFiles, files, [&] { return real_->flush_files(files); });
}

std::expected<void, std::error_code> FaultyFileOps::remove_file(const fs::path& path) {
  return forward(FileOp::RemoveFile, path, [&] { return real_->remove_file(path); });
}

std::expected<void, std::error_code> FaultyFileOps::remove_folder(const fs::path& path) {
  return forward(FileOp::RemoveFolder, path, [&] { return real_->remove_folder(path); });
}

std::expected<void, std::error_code> FaultyFileOps::remove_tree(const fs::path& path) {
  return forward(FileOp::RemoveTree, path, [&] { return real_->remove_tree(path); });
}

std::expected<void, std::error_code> FaultyFileOps::create_directories(const fs::path& path, platform::Access access) {
  return forward(FileOp::CreateDirectories, path, [&] { return real_->create_directories(path, access); });
}

std::expected<void, std::error_code> FaultyFileOps::create_folders(std::span<const platform::StoredPath> folders) {
  return forward_many(FileOp::CreateFolders, folders, [&] { return real_->create_folders(folders); });
}

std::expected<platform::WritableFile, std::error_code> FaultyFileOps::open_for_writing(
    const fs::path& path, platform::WritableFile::Mode mode, platform::Access access) {
  if (auto error = intercept(FileOp::OpenForWriting, path)) return std::unexpected(*error);
  auto opened = real_->open_for_writing(path, mode, access);
  if (!opened) return opened;
  report({FileOp::OpenForWriting, path, nullptr, mode});
  return platform::WritableFile(std::make_unique<Writer>(*this, path, std::move(*opened).take_writer()));
}

// LockAttempt is not a std::expected, so forward() does not fit: an injected error becomes a
// failed attempt, and outcomes other than Locked go back unreported.
platform::LockAttempt FaultyFileOps::try_lock(const fs::path& path) {
  if (auto error = intercept(FileOp::TryLock, path)) return platform::LockAttempt::failed(*error);
  auto attempt = real_->try_lock(path);
  if (attempt.outcome() == platform::LockAttempt::Outcome::Locked) report({FileOp::TryLock, path});
  return attempt;
}

std::expected<void, std::error_code> FaultyFileOps::make_executable(const fs::path& path) {
  return forward(FileOp::MakeExecutable, path, [&] { return real_->make_executable(path); });
}

}  // namespace morvane::testing
