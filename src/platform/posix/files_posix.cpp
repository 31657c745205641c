// POSIX file operations of the platform surface.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/platform.hpp"

namespace morvane::platform {

namespace {

std::error_code last_error() noexcept { return {errno, std::system_category()}; }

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
  const auto seconds = info.st_mtim.tv_sec;
  const auto nanos = info.st_mtim.tv_nsec;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (seconds >= 0 && static_cast<std::uint64_t>(seconds) <= (kMax - static_cast<std::uint64_t>(nanos)) / 1'000'000'000) {
    metadata.mtime_ns = static_cast<std::uint64_t>(seconds) * 1'000'000'000 + static_cast<std::uint64_t>(nanos);
  }
  return metadata;
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Flushes a folder's entries (a rename or a new file in it) to the device.
void sync_folder(const std::filesystem::path& folder) {
  int fd = open_retrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

std::expected<FileMetadata, std::error_code> link_metadata(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(last_error());
  return to_metadata(info);
}

std::expected<void, std::error_code> write_file_durably(const std::filesystem::path& path, std::string_view bytes) {
  int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error());
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    auto error = last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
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

std::expected<void, std::error_code> create_directories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return std::unexpected(error);
  return {};
}

std::expected<std::uint64_t, std::error_code> free_bytes_for_user(const std::filesystem::path& path) {
  struct statvfs info;
  int result;
  do {
    result = ::statvfs(path.c_str(), &info);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return std::unexpected(last_error());
  const auto blocks = static_cast<std::uint64_t>(info.f_bavail);
  const auto block_size = static_cast<std::uint64_t>(info.f_frsize);
  if (block_size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_size) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * block_size;
}

}  // namespace morvane::platform
