// POSIX implementation of WritableFile.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/platform.hpp"

namespace morvane::platform {

namespace {

std::error_code last_error() noexcept { return {errno, std::system_category()}; }

}  // namespace

std::expected<WritableFile, std::error_code> WritableFile::open(const std::filesystem::path& path, Mode mode) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::Truncate ? O_TRUNC : O_APPEND);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return WritableFile(fd);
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

}  // namespace morvane::platform
