#pragma once
// A FileOps that forwards to the real one and injects faults by rule, so
// that failure and rollback paths run on real files.
//
//   FaultyFileOps ops(install_dir);
//   ops.fail(FileOp::Rename, 3, std::errc::device_or_resource_busy);  // 3rd rename: "in use"
//   ops.before(FileOp::Rename, 4, [&] { fs::remove(backup); });        // a file vanishes first

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/file_ops.hpp"

namespace morvane::testing {

enum class FileOp : std::size_t {
  Rename,
  FlushFolder,
  FlushFileSystem,
  RemoveFile,
  RemoveFolder,
  RemoveTree,
  CreateDirectories,
  FileMetadata,
  LinkMetadata,
  ListFolder,
  OpenForWriting,
  WriteDurably,
  TryLock,
  Count
};

struct FaultRule {
  FileOp op = FileOp::Rename;
  /// 1-based number of the call of `op` the rule applies to; 0: every call.
  std::size_t call = 0;
  /// Further narrows the calls by their (first) path; empty: any path.
  std::function<bool(const std::filesystem::path&)> path_matches;
  /// Run before the call (for example to delete a file under its feet).
  std::function<void()> hook;
  /// Returned instead of performing the call; absent: the call proceeds.
  std::optional<std::error_code> error;
};

class FaultyFileOps final : public platform::FileOps {
 public:
  /// Forwards to the real operations confined to `root`.
  explicit FaultyFileOps(const std::filesystem::path& root) : real_(platform::confined_file_ops(root)) {}

  void add(FaultRule rule) { rules_.push_back(std::move(rule)); }
  /// The `call`-th call of `op` fails with `error` without touching disk.
  void fail(FileOp op, std::size_t call, std::errc error) { add({op, call, {}, {}, std::make_error_code(error)}); }
  /// `hook` runs just before the `call`-th call of `op`, which then proceeds.
  void before(FileOp op, std::size_t call, std::function<void()> hook) { add({op, call, {}, std::move(hook), {}}); }

  /// How many calls of `op` were made so far.
  std::size_t calls(FileOp op) const { return counts_[static_cast<std::size_t>(op)]; }

  std::expected<void, std::error_code> rename_replace(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) override;
  std::expected<void, std::error_code> rename_replace_unflushed(const std::filesystem::path& from,
                                                                const std::filesystem::path& to) override;
  std::expected<void, std::error_code> flush_folder(const std::filesystem::path& path) override;
  std::expected<void, std::error_code> flush_file_system(const std::filesystem::path& path) override;
  std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) override;
  std::expected<void, std::error_code> remove_folder(const std::filesystem::path& path) override;
  std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path) override;
  std::expected<void, std::error_code> create_directories(const std::filesystem::path& path) override;
  std::expected<platform::FileMetadata, std::error_code> file_metadata(const std::filesystem::path& path) override;
  std::expected<platform::FileMetadata, std::error_code> link_metadata(const std::filesystem::path& path) override;
  std::expected<std::vector<platform::FolderEntry>, std::error_code> list_folder(
      const std::filesystem::path& path) override;
  std::expected<platform::WritableFile, std::error_code> open_for_writing(const std::filesystem::path& path,
                                                                          platform::WritableFile::Mode mode) override;
  std::expected<void, std::error_code> write_file_durably(const std::filesystem::path& path,
                                                          std::string_view bytes) override;
  std::expected<platform::FileLock, std::error_code> try_lock(const std::filesystem::path& path) override;

 private:
  /// Counts the call, runs matching hooks and answers the injected error.
  std::optional<std::error_code> intercept(FileOp op, const std::filesystem::path& path);

  std::unique_ptr<platform::FileOps> real_;
  std::vector<FaultRule> rules_;
  std::array<std::size_t, static_cast<std::size_t>(FileOp::Count)> counts_{};
};

}  // namespace morvane::testing
