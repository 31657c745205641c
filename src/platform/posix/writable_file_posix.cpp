// POSIX implementation of WritableFile and FileLock.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/platform.hpp"
#include "platform/posix/posix_files.hpp"

namespace morvane::platform {

namespace {

using posix::last_error;
using posix::open_retrying_at;

/// An open file descriptor, closed when destroyed.
class DescriptorWriter final : public FileWriter {
 public:
  explicit DescriptorWriter(int fd) : fd_(fd) {}
  DescriptorWriter(const DescriptorWriter&) = delete;
  DescriptorWriter& operator=(const DescriptorWriter&) = delete;
  ~DescriptorWriter() override { ::close(fd_); }

  std::expected<void, std::error_code> write(std::string_view bytes) override {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(last_error());
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    return {};
  }

  std::expected<void, std::error_code> sync_to_disk() override {
    if (::fsync(fd_) != 0) return std::unexpected(last_error());
    return {};
  }

 private:
  int fd_;
};

WritableFile writable(int fd) { return WritableFile(std::make_unique<DescriptorWriter>(fd)); }

}  // namespace

std::expected<WritableFile, std::error_code> WritableFile::open(const std::filesystem::path& path, Mode mode) {
  return posix::open_writable_at(AT_FDCWD, path.c_str(), mode);
}

namespace posix {

std::expected<WritableFile, std::error_code> open_writable_at(int folder, const char* name, WritableFile::Mode mode,
                                                              Access access) {
  if (mode == WritableFile::Mode::Append) {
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
      } else if (access == Access::OwnerOnly && (info.st_mode & 077) != 0 && ::fchmod(fd, info.st_mode & 0700) != 0) {
        refused = last_error();
      }
      if (refused) {
        ::close(fd);
        return std::unexpected(refused);
      }
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return writable(fd);
    }
    if (errno != ENOENT) return std::unexpected(last_error());
  }
  // A new file of our own: O_EXCL with O_NOFOLLOW creates it or fails, so
  // nothing planted at the name is ever opened. What holds the name is
  // removed (unlinking a link removes the link) and the creation tried
  // again, a few times, for another program may plant it again meanwhile.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd =
        open_retrying_at(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, posix::file_mode(access));
    if (fd >= 0) return writable(fd);
    if (errno != EEXIST) return std::unexpected(last_error());
    if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace posix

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
