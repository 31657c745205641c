// POSIX file operations of the platform surface.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/platform.hpp"
#include "platform/posix/posix_files.hpp"

namespace morvane::platform {

namespace posix {

// Wraps the POSIX calls for metadata, renaming, removing, creating folders and measuring free
// space, turning failures into error codes. The stat and lstat results both pass through
// to_metadata, and create_directories relies on file_metadata for its final check. Renames and
// newly made folders are followed by sync_folder, a best effort whose failure is not reported
// because the change itself has already happened.
FileMetadata to_metadata(const struct stat& info) {
  FileMetadata metadata;
  if (S_ISREG(info.st_mode)) {
    metadata.type = FileMetadata::Type::File;
  } else if (S_ISDIR(info.st_mode)) {
    metadata.type = FileMetadata::Type::Directory;
  } else if (S_ISLNK(info.st_mode)) {
    metadata.type = FileMetadata::Type::Symlink;
  }
  metadata.size = static_cast<std::uint64_t>(info.st_size);
  metadata.links = static_cast<std::uint64_t>(info.st_nlink);
  const auto seconds = info.st_mtim.tv_sec;
  const auto nanos = info.st_mtim.tv_nsec;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The bound is rearranged so that neither the product nor the sum can wrap. 2 s and 5 ns give
  // 2000000005; a time before 1970, or one too late for 64 bits of nanoseconds, leaves mtime_ns at
  // its initial value.
  if (seconds >= 0 && static_cast<std::uint64_t>(seconds) <= (kMax - static_cast<std::uint64_t>(nanos)) / 1'000'000'000) {
    metadata.mtime_ns = static_cast<std::uint64_t>(seconds) * 1'000'000'000 + static_cast<std::uint64_t>(nanos);
  }
  return metadata;
}

int open_retrying_at(int folder, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(folder, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace posix

namespace {

using posix::last_error;
using posix::to_metadata;

// Flushes a folder's entries (a rename or a new file in it) to the device.
void sync_folder(const std::filesystem::path& folder) {
  // A bare file name such as "a.txt" has an empty parent path, which stands for the current
  // folder.
  int fd = posix::open_retrying_at(AT_FDCWD, folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<FileMetadata, std::error_code> file_metadata(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(last_error());
  return to_metadata(info);
}

// lstat describes a link itself, so the Symlink type can come from here but not from
// file_metadata, which follows links.
std::expected<FileMetadata, std::error_code> link_metadata(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(last_error());
  return to_metadata(info);
}

std::expected<void, std::error_code> rename_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  sync_folder(to.parent_path());
  return {};
}

std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> create_directories(const std::filesystem::path& path, Access access) {
  // Missing folders are made from the top down, and each one's name is
  // flushed into its parent: what is later flushed inside it survives a
  // power cut only once the folder itself does.
  std::filesystem::path current;
  // For "/data/a/../b" the parts are "/", "data" and "b", so mkdir runs for /data and then
  // /data/b.
  for (const auto& part : path.lexically_normal()) {
    current /= part;
    if (part.empty() || part == "." || current == current.root_path()) continue;
    if (::mkdir(current.c_str(), posix::folder_mode(access)) == 0) {
      sync_folder(current.parent_path());
    } else if (errno != EEXIST) {
      return std::unexpected(last_error());
    }
  }
  auto metadata = file_metadata(path);
  if (!metadata) return std::unexpected(metadata.error());
  if (metadata->type != FileMetadata::Type::Directory) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  return {};
}

std::expected<std::uint64_t, std::error_code> free_bytes_for_user(const std::filesystem::path& path) {
  struct statvfs info;
  int result;
  do {
    result = ::statvfs(path.c_str(), &info);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return std::unexpected(last_error());
  // f_bavail leaves out blocks reserved for privileged users, and f_frsize is its unit: 1000
  // blocks of 4096 bytes give 4096000.
  const auto blocks = static_cast<std::uint64_t>(info.f_bavail);
  const auto block_size = static_cast<std::uint64_t>(info.f_frsize);
  // A product too large for 64 bits is reported as the maximum rather than wrapping to a small
  // number.
  if (block_size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_size) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * block_size;
}

}  // namespace morvane::platform
