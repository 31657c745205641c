#pragma once
// A FileOps that forwards to the real one and injects faults by rule, so
// that failure and rollback paths run on real files; it also lets a test
// watch every call that went through.
//
//   FaultyFileOps ops(install_dir);
//   ops.fail(FileOp::Rename, 3, std::errc::device_or_resource_busy);  // 3rd rename: "in use"
//   ops.before(FileOp::Rename, 4, [&] { fs::remove(backup); });        // a file vanishes first
//   ops.fail(FileOp::FlushFile, 1, std::errc::io_error);              // the first file flush
//   ops.fill_disk_after(100'000);                                     // then writes find it full

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_ops.hpp"

namespace morvane::testing {

enum class FileOp : std::size_t {
  // Reading.
  OpenForReading,
  OpenDocument,
  ReadFile,
  LookupMetadata,
  LookupLinkMetadata,
  FreeBytes,
  CanonicalPath,
  // Deciding and changing.
  FileMetadata,
  LinkMetadata,
  ListFolder,
  Rename,
  RenameUnflushed,
  FlushFolder,
  FlushFolders,
  FlushFiles,
  RemoveFile,
  RemoveFolder,
  RemoveTree,
  CreateDirectories,
  CreateFolders,
  OpenForWriting,
  TryLock,
  MakeExecutable,
  // On a file opened for writing through this object.
  Write,
  FlushFile,
  Count
};

struct FaultRule {
  FileOp op = FileOp::Rename;
  /// 1-based number of the call of `op` the rule applies to; 0: every call.
  std::size_t call = 0;
  /// Further narrows the calls by their (first) path; empty: any path. For
  /// Write and FlushFile, the path the file was opened at.
  std::function<bool(const std::filesystem::path&)> path_matches = {};
  /// Run before the call (for example to delete a file under its feet).
  std::function<void()> hook = {};
  /// Returned instead of performing the call; absent: the call proceeds.
  std::optional<std::error_code> error = {};
};

/// A call that went through and succeeded, as a watcher sees it.
struct FileCall {
  FileOp op;
  /// The item; for Write and FlushFile, where the file was opened.
  const std::filesystem::path& path;
  /// Rename, RenameUnflushed: the new name.
  const std::filesystem::path* target = nullptr;
  /// OpenForWriting: how the file was opened.
  platform::WritableFile::Mode mode = platform::WritableFile::Mode::Truncate;
  /// Write: the bytes written.
  std::string_view bytes = {};
  /// FlushFiles: every file flushed (`path` is the first); CreateFolders,
  /// FlushFolders: every folder asked for.
  std::span<const platform::StoredPath> files = {};
};

class FaultyFileOps final : public platform::FileOps {
 public:
  /// Forwards to the real operations confined to `root`.
  explicit FaultyFileOps(const std::filesystem::path& root) : real_(platform::confined_file_ops(root)) {}

  void add(FaultRule rule);
  /// The `call`-th call of `op` fails with `error` without touching disk.
  void fail(FileOp op, std::size_t call, std::errc error) { add({op, call, {}, {}, std::make_error_code(error)}); }
  /// `hook` runs just before the `call`-th call of `op`, which then proceeds.
  void before(FileOp op, std::size_t call, std::function<void()> hook) { add({op, call, {}, std::move(hook), {}}); }
  /// The disk is full once `bytes` more have been written through files this
  /// object opened: the write that crosses the line stores what still fits
  /// and fails with no_space_on_device, as do all writes after it.
  void fill_disk_after(std::uint64_t bytes);
  /// Drops every rule and the full disk; counts and the watcher stay.
  void clear_faults();
  /// `watcher` sees every call that succeeded, in order, on the caller's
  /// thread, after the real operation.
  void watch(std::function<void(const FileCall&)> watcher);

  /// How many calls of `op` were made so far.
  std::size_t calls(FileOp op) const;

  std::expected<platform::SharedReadFile, std::error_code> open_for_reading(const std::filesystem::path& path) override;
  std::expected<platform::SharedReadFile, std::error_code> open_document(const std::filesystem::path& path) override;
  std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, std::size_t limit) override;
  std::expected<platform::FileMetadata, std::error_code> lookup_metadata(const std::filesystem::path& path) override;
  std::expected<platform::FileMetadata, std::error_code> lookup_link_metadata(
      const std::filesystem::path& path) override;
  std::expected<std::uint64_t, std::error_code> free_bytes(const std::filesystem::path& path) override;
  std::expected<std::filesystem::path, std::error_code> canonical_path(const std::filesystem::path& path) override;
  std::expected<platform::FileMetadata, std::error_code> file_metadata(const std::filesystem::path& path) override;
  std::expected<platform::FileMetadata, std::error_code> link_metadata(const std::filesystem::path& path) override;
  std::expected<std::vector<platform::FolderEntry>, std::error_code> list_folder(
      const std::filesystem::path& path) override;
  std::expected<void, std::error_code> rename_replace(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) override;
  std::expected<void, std::error_code> rename_replace_unflushed(const std::filesystem::path& from,
                                                                const std::filesystem::path& to) override;
  std::expected<void, std::error_code> flush_folder(const std::filesystem::path& path) override;
  std::expected<void, std::error_code> flush_folders(std::span<const platform::StoredPath> folders) override;
  /// Intercepted (and watched) once per call, with the first file's path.
  std::expected<void, std::error_code> flush_files(std::span<const platform::StoredPath> files) override;
  std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) override;
  std::expected<void, std::error_code> remove_folder(const std::filesystem::path& path) override;
  std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path) override;
  std::expected<void, std::error_code> create_directories(const std::filesystem::path& path,
                                                          platform::Access access = platform::Access::Default) override;
  /// Intercepted (and watched) once per call, with the first folder's path.
  std::expected<void, std::error_code> create_folders(std::span<const platform::StoredPath> folders) override;
  std::expected<platform::WritableFile, std::error_code> open_for_writing(
      const std::filesystem::path& path, platform::WritableFile::Mode mode,
      platform::Access access = platform::Access::Default) override;
  platform::LockAttempt try_lock(const std::filesystem::path& path) override;
  std::expected<void, std::error_code> make_executable(const std::filesystem::path& path) override;

 private:
  class Writer;

  /// Counts the call, runs matching hooks and answers the injected error.
  std::optional<std::error_code> intercept(FileOp op, const std::filesystem::path& path);
  /// Of `wanted` bytes about to be written, how many still fit on the disk.
  std::uint64_t take_space(std::uint64_t wanted);
  void report(const FileCall& call);
  /// Forwards a call that is not refused and reports it when it succeeds.
  template <class Call>
  auto forward(FileOp op, const std::filesystem::path& path, Call call) -> decltype(call());
  /// forward for a call on many paths: the rules see the first, a watcher
  /// every one.
  template <class Call>
  std::expected<void, std::error_code> forward_many(FileOp op, std::span<const platform::StoredPath> paths, Call call);

  std::unique_ptr<platform::FileOps> real_;
  mutable std::mutex mutex_;
  std::vector<FaultRule> rules_;
  std::array<std::size_t, static_cast<std::size_t>(FileOp::Count)> counts_{};
  std::optional<std::uint64_t> space_left_;
  std::function<void(const FileCall&)> watcher_;
};

}  // namespace morvane::testing
