// The real FileOps: a thin forwarder to the platform surface.

#include <filesystem>

#include "platform/file_ops.hpp"

namespace morvane::platform {

namespace {

// Exposes the platform's free file functions through the FileOps interface, so code holding a
// FileOps reference reaches the real disk. The operations keep no state and hand error codes on
// unchanged; remove_tree alone goes straight to std::filesystem instead of a platform function.
// real_file_ops gives out one shared object.
class RealFileOps final : public FileOps {
 public:
  std::expected<void, std::error_code> rename_replace(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) override {
    return platform::rename_replace(from, to);
  }
  std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) override {
    return platform::remove_file(path);
  }
  std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path) override {
    // remove_all removes a symbolic link itself and never descends into it.
    std::error_code error;
    // A path that does not exist counts as success: remove_all then removes nothing and sets no
    // error. remove_file reports an error for such a path.
    std::filesystem::remove_all(path, error);
    if (error) return std::unexpected(error);
    return {};
  }
  std::expected<void, std::error_code> create_directories(const std::filesystem::path& path) override {
    return platform::create_directories(path);
  }
  std::expected<FileMetadata, std::error_code> file_metadata(const std::filesystem::path& path) override {
    return platform::file_metadata(path);
  }
  std::expected<FileMetadata, std::error_code> link_metadata(const std::filesystem::path& path) override {
    return platform::link_metadata(path);
  }
};

}  // namespace

FileOps& real_file_ops() {
  static RealFileOps ops;
  return ops;
}

}  // namespace morvane::platform
