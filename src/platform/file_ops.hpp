#pragma once
// The file operations the installer performs, behind one interface so that
// tests can make any of them fail on real files (the Nth rename refused as
// in use, a backup file vanishing before it is put back). The real
// implementation forwards to the platform surface.

#include <expected>
#include <filesystem>
#include <system_error>

#include "platform/platform.hpp"

namespace morvane::platform {

/// Abstract so that tests can inject faults; every call is blocking.
class FileOps {
 public:
  virtual ~FileOps() = default;

  /// Moves `from` to `to` within one volume, replacing a file at `to`.
  virtual std::expected<void, std::error_code> rename_replace(const std::filesystem::path& from,
                                                              const std::filesystem::path& to) = 0;
  /// Deletes a file (not a folder).
  virtual std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) = 0;
  /// Deletes a folder and everything in it; symbolic links inside are
  /// removed themselves, never followed. An absent path is success.
  virtual std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path) = 0;
  /// Creates a folder and every missing parent; an existing folder is fine.
  virtual std::expected<void, std::error_code> create_directories(const std::filesystem::path& path) = 0;
  /// Metadata following symbolic links.
  virtual std::expected<FileMetadata, std::error_code> file_metadata(const std::filesystem::path& path) = 0;
  /// Metadata of the item itself, links not followed.
  virtual std::expected<FileMetadata, std::error_code> link_metadata(const std::filesystem::path& path) = 0;
};

/// The process-wide implementation over the operating system.
FileOps& real_file_ops();

}  // namespace morvane::platform
