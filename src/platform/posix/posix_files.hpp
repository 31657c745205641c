#pragma once
// Helpers shared by the POSIX file implementations.

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <system_error>

#include "platform/platform.hpp"

namespace morvane::platform::posix {

inline std::error_code last_error() noexcept { return {errno, std::system_category()}; }

/// The platform's metadata of a stat record.
FileMetadata to_metadata(const struct stat& info);

/// The permissions a new file or folder is created with (the umask then
/// takes away what it takes away).
constexpr mode_t file_mode(Access access) { return access == Access::OwnerOnly ? 0600 : 0644; }
constexpr mode_t folder_mode(Access access) { return access == Access::OwnerOnly ? 0700 : 0755; }

/// openat(), continued after an interruption.
int open_retrying_at(int folder, const char* name, int flags, mode_t mode = 0);

/// WritableFile::open for `name` inside the open folder `folder` (or
/// AT_FDCWD): never through a link, always a regular file of our own, open
/// to whom `access` says (see FileOps::open_for_writing).
std::expected<WritableFile, std::error_code> open_writable_at(int folder, const char* name, WritableFile::Mode mode,
                                                              Access access = Access::Default);

}  // namespace morvane::platform::posix
