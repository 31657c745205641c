#pragma once
// A FileOps that forwards to the real one and injects faults by rule, so
// that failure and rollback paths run on real files.
//
//   FaultyFileOps ops;
//   ops.fail(FileOp::Rename, 3, std::errc::device_or_resource_busy);  // 3rd rename: "in use"
//   ops.before(FileOp::Rename, 4, [&] { fs::remove(backup); });        // a file vanishes first

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/file_ops.hpp"

namespace morvane::testing {

enum class FileOp : std::size_t { Rename, RemoveFile, RemoveTree, CreateDirectories, FileMetadata, LinkMetadata };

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
  explicit FaultyFileOps(platform::FileOps& real = platform::real_file_ops()) : real_(real) {}

  void add(FaultRule rule) { rules_.push_back(std::move(rule)); }
  /// The `call`-th call of `op` fails with `error` without touching disk.
  void fail(FileOp op, std::size_t call, std::errc error) { add({op, call, {}, {}, std::make_error_code(error)}); }
  /// `hook` runs just before the `call`-th call of `op`, which then proceeds.
  void before(FileOp op, std::size_t call, std::function<void()> hook) { add({op, call, {}, std::move(hook), {}}); }

  /// How many calls of `op` were made so far.
  std::size_t calls(FileOp op) const { return counts_[static_cast<std::size_t>(op)]; }

  std::expected<void, std::error_code> rename_replace(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) override;
  std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) override;
  std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path) override;
  std::expected<void, std::error_code> create_directories(const std::filesystem::path& path) override;
  std::expected<platform::FileMetadata, std::error_code> file_metadata(const std::filesystem::path& path) override;
  std::expected<platform::FileMetadata, std::error_code> link_metadata(const std::filesystem::path& path) override;

 private:
  /// Counts the call, runs matching hooks and answers the injected error.
  std::optional<std::error_code> intercept(FileOp op, const std::filesystem::path& path);

  platform::FileOps& real_;
  std::vector<FaultRule> rules_;
  std::array<std::size_t, 6> counts_{};
};

}  // namespace morvane::testing
