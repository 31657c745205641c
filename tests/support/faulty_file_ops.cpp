#include "support/faulty_file_ops.hpp"

namespace morvane::testing {

namespace fs = std::filesystem;

std::optional<std::error_code> FaultyFileOps::intercept(FileOp op, const fs::path& path) {
  const std::size_t number = ++counts_[static_cast<std::size_t>(op)];
  std::optional<std::error_code> injected;
  for (const FaultRule& rule : rules_) {
    if (rule.op != op || (rule.call != 0 && rule.call != number)) continue;
    if (rule.path_matches && !rule.path_matches(path)) continue;
    if (rule.hook) rule.hook();
    if (rule.error && !injected) injected = rule.error;
  }
  return injected;
}

std::expected<void, std::error_code> FaultyFileOps::rename_replace(const fs::path& from, const fs::path& to) {
  if (auto error = intercept(FileOp::Rename, from)) return std::unexpected(*error);
  return real_->rename_replace(from, to);
}

std::expected<void, std::error_code> FaultyFileOps::rename_replace_unflushed(const fs::path& from, const fs::path& to) {
  if (auto error = intercept(FileOp::Rename, from)) return std::unexpected(*error);
  return real_->rename_replace_unflushed(from, to);
}

std::expected<void, std::error_code> FaultyFileOps::flush_folder(const fs::path& path) {
  if (auto error = intercept(FileOp::FlushFolder, path)) return std::unexpected(*error);
  return real_->flush_folder(path);
}

std::expected<void, std::error_code> FaultyFileOps::flush_file_system(const fs::path& path) {
  if (auto error = intercept(FileOp::FlushFileSystem, path)) return std::unexpected(*error);
  return real_->flush_file_system(path);
}

std::expected<void, std::error_code> FaultyFileOps::remove_file(const fs::path& path) {
  if (auto error = intercept(FileOp::RemoveFile, path)) return std::unexpected(*error);
  return real_->remove_file(path);
}

std::expected<void, std::error_code> FaultyFileOps::remove_folder(const fs::path& path) {
  if (auto error = intercept(FileOp::RemoveFolder, path)) return std::unexpected(*error);
  return real_->remove_folder(path);
}

std::expected<void, std::error_code> FaultyFileOps::remove_tree(const fs::path& path) {
  if (auto error = intercept(FileOp::RemoveTree, path)) return std::unexpected(*error);
  return real_->remove_tree(path);
}

std::expected<void, std::error_code> FaultyFileOps::create_directories(const fs::path& path) {
  if (auto error = intercept(FileOp::CreateDirectories, path)) return std::unexpected(*error);
  return real_->create_directories(path);
}

std::expected<platform::FileMetadata, std::error_code> FaultyFileOps::file_metadata(const fs::path& path) {
  if (auto error = intercept(FileOp::FileMetadata, path)) return std::unexpected(*error);
  return real_->file_metadata(path);
}

std::expected<platform::FileMetadata, std::error_code> FaultyFileOps::link_metadata(const fs::path& path) {
  if (auto error = intercept(FileOp::LinkMetadata, path)) return std::unexpected(*error);
  return real_->link_metadata(path);
}

std::expected<std::vector<platform::FolderEntry>, std::error_code> FaultyFileOps::list_folder(const fs::path& path) {
  if (auto error = intercept(FileOp::ListFolder, path)) return std::unexpected(*error);
  return real_->list_folder(path);
}

std::expected<platform::WritableFile, std::error_code> FaultyFileOps::open_for_writing(
    const fs::path& path, platform::WritableFile::Mode mode) {
  if (auto error = intercept(FileOp::OpenForWriting, path)) return std::unexpected(*error);
  return real_->open_for_writing(path, mode);
}

std::expected<void, std::error_code> FaultyFileOps::write_file_durably(const fs::path& path, std::string_view bytes) {
  if (auto error = intercept(FileOp::WriteDurably, path)) return std::unexpected(*error);
  return real_->write_file_durably(path, bytes);
}

std::expected<platform::FileLock, std::error_code> FaultyFileOps::try_lock(const fs::path& path) {
  if (auto error = intercept(FileOp::TryLock, path)) return std::unexpected(*error);
  return real_->try_lock(path);
}

}  // namespace morvane::testing
