// POSIX implementation of the platform surface.

#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "foundation/utf8.hpp"
#include "platform/platform.hpp"

namespace morvane::platform {

namespace {

// Supplies process-wide facts (environment, data folder, executable path, process id) and reads
// files through raw descriptors. local_data_dir depends on environment_variable, so its UTF-8 rule
// applies there too. SharedReadFile owns one descriptor in handle_, with -1 meaning none, and
// passes it on by move; its open_regular shares open_regular_file with read_file. System call
// failures mostly become codes taken from errno, which must be read before another call can change
// it.
std::error_code last_error() noexcept { return {errno, std::system_category()}; }

}  // namespace

std::optional<std::filesystem::path> local_data_dir() {
  // A relative value is ignored, as the XDG rules ask, and the search goes on with HOME.
  if (auto xdg = environment_variable("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg);
  }
  std::string home;
  if (auto env_home = environment_variable("HOME"); env_home && !env_home->empty()) {
    // The user database is asked only when HOME is unset, empty or not valid UTF-8.
    home = *env_home;
  } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
    home = entry->pw_dir;
  }
  if (home.empty()) return std::nullopt;
  return std::filesystem::path(home) / ".local" / "share";
}

std::expected<std::filesystem::path, std::error_code> executable_path() {
  std::error_code error;
  // The kernel keeps this link pointed at the running image, so the result does not depend on
  // argv[0] or PATH.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error);
  return path;
}

std::optional<std::string> environment_variable(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise. The value is copied
  // below because a later change to the environment may invalidate the pointer.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  // Text that is not UTF-8 looks the same to callers as an unset variable.
  if (!util::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

void return_freed_memory() noexcept {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

std::expected<SharedReadFile, std::error_code> SharedReadFile::open(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  // Hashing and verification read files front to back once.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return SharedReadFile(fd);
}

// The source is left with -1 so that only one object closes the descriptor.
SharedReadFile::SharedReadFile(SharedReadFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

SharedReadFile& SharedReadFile::operator=(SharedReadFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak; the self-assignment check
    // keeps that from closing the one being kept.
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

SharedReadFile::~SharedReadFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// May return fewer bytes than asked for, so callers repeat until it returns 0, the end of the
// file. An empty buffer also gives 0.
std::expected<std::size_t, std::error_code> SharedReadFile::read(std::span<std::byte> buffer) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

namespace {

// O_NONBLOCK: a FIFO at the name must not hold the reader until a writer
// comes; the type check then refuses it, and a device. Reading a regular
// file never waits on the flag.
std::expected<int, std::error_code> open_regular_file(const std::filesystem::path& path, struct stat& info) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  // The check is made on the open descriptor, not the path, so the file checked is the file later
  // read even if the name is replaced in between.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const auto error = S_ISDIR(info.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                             : std::make_error_code(std::errc::invalid_argument);
    ::close(fd);
    return std::unexpected(error);
  }
  return fd;
}

}  // namespace

std::expected<SharedReadFile, std::error_code> SharedReadFile::open_regular(const std::filesystem::path& path) {
  struct stat info;
  auto fd = open_regular_file(path, info);
  if (!fd) return std::unexpected(fd.error());
  ::posix_fadvise(*fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return SharedReadFile(*fd);
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, std::size_t limit) {
  struct stat info;
  auto opened = open_regular_file(path, info);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  // Read straight into the result, sized from the file's length; the file
  // may still grow or shrink meanwhile, so read until the end regardless,
  // but never past the limit.
  const auto length = static_cast<std::uint64_t>(info.st_size);
  // The extra byte shows whether there is more than the limit. With a limit of 100, a 100-byte
  // file leaves one byte free and the next read returns 0; a 5000-byte file fills all 101 and is
  // refused.
  std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(length, limit)) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      if (used > limit) break;
      // Reached when the file holds more than its reported length. From a length of 0 and a limit
      // of 10 the buffer grows 1, 2, 4, 8, 11.
      text.resize(std::min(text.size() * 2, limit + 1));
    }
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      // Taken before close, which may overwrite errno.
      const auto error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (used > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  text.resize(used);
  return text;
}

void write_stderr_line(std::string_view line) noexcept {
  std::string text(line);
  // Joined to the text so that both normally go out in one write; the loop sends the rest after a
  // partial one.
  text.push_back('\n');
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0 && errno == EINTR) continue;
    // There is nowhere left to report a failure of stderr, so the rest of the line is dropped.
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace morvane::platform
