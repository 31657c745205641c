// POSIX implementation of WritableFile.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/platform.hpp"
#include "platform/posix/posix_files.hpp"

namespace morvane::platform {

namespace {

using posix::last_error;
using posix::open_retrying_at;

}  // namespace

std::expected<WritableFile, std::error_code> WritableFile::open(const std::filesystem::path& path, Mode mode) {
  return open_in(AT_FDCWD, path.c_str(), mode);
}

std::expected<WritableFile, std::error_code> WritableFile::open_in(intptr_t folder_handle, const char* name,
                                                                 Mode mode) {
  const int folder = static_cast<int>(folder_handle);
  if (mode == Mode::Append) {
    // O_NONBLOCK: opening a FIFO planted at the name must not wait for a
    // reader; the type check below then refuses it.
    const int fd = open_retrying_at(folder, name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct stat info;
      std::error_code refused;
      if (::fstat(fd, &info) != 0) {
        refused = last_error();
      } else if (!S_ISREG(info.st_mode)) {
        refused = std::make_error_code(std::errc::invalid_argument);
      } else if (info.st_nlink != 1) {
        refused = std::make_error_code(std::errc::too_many_links);
      }
      if (refused) {
        ::close(fd);
        return std::unexpected(refused);
      }
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return WritableFile(fd);
    }
    if (errno != ENOENT) return std::unexpected(last_error());
  }
  // A new file of our own: O_EXCL with O_NOFOLLOW creates it or fails, so
  // nothing planted at the name is ever opened. What holds the name is
  // removed (unlinking a link removes the link) and the creation tried
  // again, a few times, for another program may plant it again meanwhile.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = open_retrying_at(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return WritableFile(fd);
    if (errno != EEXIST) return std::unexpected(last_error());
    if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

WritableFile::WritableFile(WritableFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

WritableFile::~WritableFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<void, std::error_code> WritableFile::write(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::error_code> WritableFile::sync_to_disk() {
  if (::fsync(static_cast<int>(handle_)) != 0) return std::unexpected(last_error());
  return {};
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace morvane::platform
