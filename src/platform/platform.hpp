#pragma once
// The whole operating-system surface of the back end. Nothing outside
// src/platform/ calls an OS API directly; each OS has its own
// implementation folder chosen by the build (posix/ now, windows/ later).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace morvane::platform {

// Errors: every call answers a std::error_code whose conditions the error
// model reads (foundation/error.hpp): a file held by another process is
// equivalent to errc::device_or_resource_busy or errc::text_file_busy,
// access denied to errc::permission_denied or errc::operation_not_permitted.

/// The user's local application-data folder ($XDG_DATA_HOME, default
/// ~/.local/share). Absent when neither it nor the home folder is known.
std::optional<std::filesystem::path> local_data_dir();

/// Full path of the running executable.
std::expected<std::filesystem::path, std::error_code> executable_path();

/// An environment variable's value; absent when it is unset or its value
/// is not valid Unicode text.
std::optional<std::string> environment_variable(std::string_view name);

std::uint32_t current_process_id() noexcept;

/// Hands memory this process has freed back to the system. The allocator
/// keeps what a phase freed for later use; after one that held a record of
/// every file of a large release (a plan, a download's list) the next
/// phase's peak would otherwise stand on top of it.
void return_freed_memory() noexcept;

/// A file opened for reading that other processes may read, write, rename
/// and delete meanwhile. Closed when destroyed.
class SharedReadFile {
 public:
  static std::expected<SharedReadFile, std::error_code> open(const std::filesystem::path& path);
  /// Opens a regular file as read_file does (a link to one is followed; a
  /// FIFO or a device is refused without waiting on it), to be read in
  /// parts rather than whole.
  static std::expected<SharedReadFile, std::error_code> open_regular(const std::filesystem::path& path);

  SharedReadFile(SharedReadFile&& other) noexcept;
  SharedReadFile& operator=(SharedReadFile&& other) noexcept;
  SharedReadFile(const SharedReadFile&) = delete;
  SharedReadFile& operator=(const SharedReadFile&) = delete;
  ~SharedReadFile();

  /// Reads up to buffer.size() bytes; 0 means end of file. Interrupted
  /// reads are retried.
  std::expected<std::size_t, std::error_code> read(std::span<std::byte> buffer);

 private:
  explicit SharedReadFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;
};

/// Who may use a file or folder the launcher creates.
enum class Access : std::uint8_t {
  /// Whom the system lets use a new item by default (on POSIX: as the
  /// user's umask says).
  Default,
  /// Its owner alone, from the moment it exists: for a secret key, which
  /// must never be readable by another user, not even before a permission
  /// change. Set on the item itself; nothing process-wide is touched.
  OwnerOnly,
};

/// What a WritableFile does with its bytes: the platform's open file, or a
/// wrapper a test puts around one to make writing or flushing fail.
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  /// Writes all bytes at the end of the file; interrupted and short writes
  /// are continued.
  virtual std::expected<void, std::error_code> write(std::string_view bytes) = 0;
  /// Asks the system to write the file's data to the storage device.
  virtual std::expected<void, std::error_code> sync_to_disk() = 0;
};

/// A file opened for writing by one owner, for data that arrives piece by
/// piece (downloads). Writes go straight to the system (no buffer of ours),
/// so nothing is lost when the object is destroyed without a sync. Closed
/// when destroyed.
///
/// A file is never opened through a link, and is always a regular file
/// with no other name, so that whatever another program planted at the name
/// cannot make the launcher write elsewhere.
class WritableFile {
 public:
  enum class Mode : std::uint8_t {
    /// A new empty file; whatever held the name before (an old file, a
    /// link, a hard-linked file, a FIFO, a device) is removed first, the
    /// name only, never what it points to.
    Truncate,
    /// Keep the bytes of an existing regular file with one link and write
    /// after them (anything else at the name is an error, left alone);
    /// create the file when it is missing.
    Append,
  };

  static std::expected<WritableFile, std::error_code> open(const std::filesystem::path& path, Mode mode);

  explicit WritableFile(std::unique_ptr<FileWriter> writer) : writer_(std::move(writer)) {}

  std::expected<void, std::error_code> write(std::string_view bytes) { return writer_->write(bytes); }
  std::expected<void, std::error_code> sync_to_disk() { return writer_->sync_to_disk(); }

  /// The writer itself, for a wrapper that adds to what it does.
  std::unique_ptr<FileWriter> take_writer() && { return std::move(writer_); }

 private:
  std::unique_ptr<FileWriter> writer_;
};

/// An exclusive lock on a file, held by the system for this process: it
/// ends when the object is destroyed or when the process ends, however it
/// ends (a killed launcher never leaves a folder locked).
class FileLock {
 public:
  /// Takes over an open handle that holds the lock (platform code only).
  explicit FileLock(intptr_t handle) : handle_(handle) {}
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  intptr_t handle_;
};

/// The most a document read from disk may hold, as for downloaded ones.
inline constexpr std::size_t kDocumentSizeLimit = 64 * 1024 * 1024;

/// Reads a whole (small) regular file into memory (a link to one is
/// followed). A FIFO or a device is refused without waiting on it, and more
/// than `limit` bytes is an error (file too large), so a document replaced
/// by a link to an endless device cannot exhaust the memory.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::size_t limit = kDocumentSizeLimit);

/// What the file system says about one item.
struct FileMetadata {
  enum class Type : std::uint8_t { File, Directory, Symlink, Other };
  Type type = Type::Other;
  std::uint64_t size = 0;
  /// How many names the item has (more than one: a hard link elsewhere).
  std::uint64_t links = 1;
  /// Last-write time in nanoseconds since the Unix epoch; absent when it
  /// lies before 1970 or does not fit in 64 bits.
  std::optional<std::uint64_t> mtime_ns;
};

/// Metadata of the item at `path`, following symbolic links.
std::expected<FileMetadata, std::error_code> file_metadata(const std::filesystem::path& path);
/// Metadata of the item itself: a symbolic link (or junction) is reported
/// as one, never followed.
std::expected<FileMetadata, std::error_code> link_metadata(const std::filesystem::path& path);

/// Renames `from` to `to`, replacing an existing file, then flushes the
/// folder so that the rename itself survives a crash.
std::expected<void, std::error_code> rename_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);

/// Deletes a file (not a folder).
std::expected<void, std::error_code> remove_file(const std::filesystem::path& path);

/// Creates a folder and every missing parent; an existing folder is fine.
/// The folders it creates are open to whom `access` says.
std::expected<void, std::error_code> create_directories(const std::filesystem::path& path,
                                                        Access access = Access::Default);

/// Bytes the current user may still write on the volume that holds `path`
/// (space reserved for the administrator is not counted).
std::expected<std::uint64_t, std::error_code> free_bytes_for_user(const std::filesystem::path& path);

/// Writes a line to the process's standard error stream, if it has one.
void write_stderr_line(std::string_view line) noexcept;

/// A numeric IP address: 4 bytes for IPv4, 16 for IPv6, in network order.
struct IpAddress {
  enum class Family : std::uint8_t { V4, V6 };
  Family family = Family::V4;
  std::array<std::uint8_t, 16> bytes{};  ///< only the first 4 are used for IPv4
};

/// Parses a numeric address as the system's strict parser reads it: IPv4
/// in dotted-decimal form, IPv6 in its text form without brackets or zone.
/// Absent for anything else, host names included.
std::optional<IpAddress> parse_ip_address(std::string_view text);

}  // namespace morvane::platform
