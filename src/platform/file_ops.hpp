#pragma once
// Everything the engine does to files, behind one interface, so that tests
// can make any of it fail on real files (the Nth rename refused as in use,
// a flush that fails, a disk that fills up part-way through a download).
//
// The game folder is shared ground: any entry in it may be a symbolic link,
// a hard link, a FIFO or a device, placed there at any moment by another
// program. The real implementation is therefore confined to one folder
// tree: every folder between its root and the item is opened without
// following links, so an operation can never be redirected outside it.
//
// Reading is the exception, for it is done in bulk (one metadata read per
// game file, hundreds of thousands of them) and can only be misled, never
// made to change anything: the reading calls resolve a path as the system
// does, links included, in one system call. What they report is never the
// ground on which a change is decided; file_metadata, link_metadata and
// list_folder are.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "platform/stored_path.hpp"

namespace morvane::platform {

/// One entry of a folder, as the entry itself is (links not followed).
struct FolderEntry {
  std::string name;
  FileMetadata::Type type = FileMetadata::Type::Other;
};

/// What an attempt to take a lock without waiting found: the lock taken,
/// the lock held elsewhere (by another process, or by another open of the
/// same file in this one), or an error that kept it from telling.
class LockAttempt {
 public:
  enum class Outcome : std::uint8_t { Locked, Busy, Failed };

  static LockAttempt locked(FileLock lock) { return LockAttempt(Outcome::Locked, std::move(lock), {}); }
  static LockAttempt busy() { return LockAttempt(Outcome::Busy, std::nullopt, {}); }
  static LockAttempt failed(std::error_code error) { return LockAttempt(Outcome::Failed, std::nullopt, error); }

  Outcome outcome() const noexcept { return outcome_; }
  /// The lock, handed over; only for Locked.
  FileLock take_lock() && { return std::move(*lock_); }
  /// Why it could not tell; only for Failed.
  const std::error_code& error() const noexcept { return error_; }

 private:
  LockAttempt(Outcome outcome, std::optional<FileLock> lock, std::error_code error)
      : outcome_(outcome), lock_(std::move(lock)), error_(error) {}

  Outcome outcome_;
  std::optional<FileLock> lock_;
  std::error_code error_;
};

/// Abstract so that tests can inject faults; every call is blocking, and
/// an implementation may be used from several threads at once.
class FileOps {
 public:
  virtual ~FileOps() = default;

  // Reading: links are followed wherever they are.

  /// Opens a file for shared reading (hashing, reading back a download).
  virtual std::expected<SharedReadFile, std::error_code> open_for_reading(const std::filesystem::path& path) = 0;
  /// A regular file to read front to back in parts, refused as read_file
  /// refuses one (a FIFO or a device, without waiting on it): for a
  /// document too large to hold whole beside what is read from it.
  virtual std::expected<SharedReadFile, std::error_code> open_document(const std::filesystem::path& path) = 0;
  /// A whole small regular file, as platform::read_file reads it (a FIFO
  /// or a device is refused, more than `limit` bytes is file too large).
  virtual std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                                std::size_t limit = kDocumentSizeLimit) = 0;
  /// Metadata as a path lookup finds the item, following links.
  virtual std::expected<FileMetadata, std::error_code> lookup_metadata(const std::filesystem::path& path) = 0;
  /// The same without following a link at the item itself.
  virtual std::expected<FileMetadata, std::error_code> lookup_link_metadata(const std::filesystem::path& path) = 0;
  /// Bytes the current user may still write on the volume that holds
  /// `path` (space reserved for the administrator is not counted).
  virtual std::expected<std::uint64_t, std::error_code> free_bytes(const std::filesystem::path& path) = 0;
  /// The path of an existing item with every link resolved.
  virtual std::expected<std::filesystem::path, std::error_code> canonical_path(const std::filesystem::path& path) = 0;

  // Deciding and changing: no link on the way is ever passed.

  /// Metadata, following a link at the item itself.
  virtual std::expected<FileMetadata, std::error_code> file_metadata(const std::filesystem::path& path) = 0;
  /// Metadata of the item itself, links not followed.
  virtual std::expected<FileMetadata, std::error_code> link_metadata(const std::filesystem::path& path) = 0;
  /// The entries of a folder (not "." and ".."); the folder itself must be
  /// a real folder, not a link to one.
  virtual std::expected<std::vector<FolderEntry>, std::error_code> list_folder(const std::filesystem::path& path) = 0;
  /// Moves `from` to `to` within one volume, replacing a file at `to`, then
  /// flushes `to`'s folder so that the rename survives a crash. A link at
  /// `from` is moved as it is.
  virtual std::expected<void, std::error_code> rename_replace(const std::filesystem::path& from,
                                                              const std::filesystem::path& to) = 0;
  /// The same without flushing `to`'s folder: a power cut may undo the
  /// rename. For moves the caller can afford to lose (a verified download
  /// that would then be read back and verified again).
  virtual std::expected<void, std::error_code> rename_replace_unflushed(const std::filesystem::path& from,
                                                                        const std::filesystem::path& to) = 0;
  /// Flushes a folder's entries (names created, renamed or removed in it)
  /// to the storage device.
  virtual std::expected<void, std::error_code> flush_folder(const std::filesystem::path& path) = 0;
  /// flush_folder for each of these folders, with the same promise once it
  /// returns. One call for many folders may cost far less than a call for
  /// each (one flush of a whole file system where that reaches the device);
  /// the first failure ends it.
  virtual std::expected<void, std::error_code> flush_folders(std::span<const StoredPath> folders) = 0;
  /// Makes the bytes of these files, and their names in their folders,
  /// durable: once it returns, a power cut leaves each of them under its
  /// name with every byte written to it. One call for many files may cost
  /// far less than a flush of each (one flush of a whole file system where
  /// that reaches the device); the promise is the same either way. A link
  /// or anything but a regular file at a listed name is an error.
  virtual std::expected<void, std::error_code> flush_files(std::span<const StoredPath> files) = 0;
  /// Deletes a file, or a link itself (never its target); not a folder.
  virtual std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) = 0;
  /// Deletes an empty folder.
  virtual std::expected<void, std::error_code> remove_folder(const std::filesystem::path& path) = 0;
  /// Deletes a folder and everything in it, or a single file; links inside
  /// are removed themselves, never followed. An absent path is success.
  virtual std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path) = 0;
  /// Creates a folder and every missing parent; an existing folder is fine,
  /// a link or a file on the way is an error. Each folder created is
  /// flushed into its parent, and open to whom `access` says (folders that
  /// were there are left as they are).
  virtual std::expected<void, std::error_code> create_directories(const std::filesystem::path& path,
                                                                  Access access = Access::Default) = 0;
  /// create_directories for each of these folders, with the same promise
  /// once it returns: every folder made is durable in its parent. One call
  /// for many folders may cost far less than a call for each (one flush
  /// of a whole file system where that reaches the device, rather than a
  /// flush for every folder made); the first failure ends it.
  virtual std::expected<void, std::error_code> create_folders(std::span<const StoredPath> folders) = 0;
  /// Opens a file of the launcher's own for writing: never through a link,
  /// and always a regular file with no other name.
  /// - Truncate: whatever else holds the name (a link, a hard-linked file,
  ///   a FIFO, a device, an old file) is removed first, the name only, and
  ///   a new empty file is created.
  /// - Append: the existing file is taken up only when it is such a file
  ///   (anything else is an error, left alone); a missing one is created.
  /// A file created is open to whom `access` says from its first moment;
  /// with OwnerOnly, an existing file taken up is first narrowed to its
  /// owner.
  virtual std::expected<WritableFile, std::error_code> open_for_writing(const std::filesystem::path& path,
                                                                        WritableFile::Mode mode,
                                                                        Access access = Access::Default) = 0;
  /// Takes the exclusive lock of the lock file `path`, creating it when
  /// missing, without waiting: Busy when it is held elsewhere. The file's
  /// content is never written.
  virtual LockAttempt try_lock(const std::filesystem::path& path) = 0;
  /// Lets the owner run the file at `path` (a link there is refused, not
  /// followed); a file the owner may already run is left as it is.
  virtual std::expected<void, std::error_code> make_executable(const std::filesystem::path& path) = 0;

  /// Writes a whole new file as open_for_writing(Truncate) does and
  /// flushes it to the storage device before closing it. Made of those
  /// calls, so a fault injected into any of them reaches it too. Whatever
  /// held the name is gone from the first call on: a crash before the end
  /// leaves the name missing or the file short. For a file that must never
  /// be seen missing or torn, use replace_file_durably. The new file is
  /// open to whom `access` says.
  std::expected<void, std::error_code> write_file_durably(const std::filesystem::path& path, std::string_view bytes,
                                                          Access access = Access::Default);

  /// Replaces the file at `path` with `bytes` so that, whenever a crash or
  /// a power cut comes, the name holds the old file or the whole new one,
  /// never neither and never a part: the bytes are written durably to
  /// `temporary` (beside `path`), which is then renamed over `path` with
  /// the folder flushed. The temporary file is removed when a step fails.
  std::expected<void, std::error_code> replace_file_durably(const std::filesystem::path& path,
                                                            const std::filesystem::path& temporary,
                                                            std::string_view bytes);
  /// The same with the bytes written by `produce` into the temporary file,
  /// for a file too large to be held whole first.
  using Producer = std::function<std::expected<void, std::error_code>(WritableFile& file)>;
  std::expected<void, std::error_code> replace_file_durably(const std::filesystem::path& path,
                                                            const std::filesystem::path& temporary,
                                                            const Producer& produce);
};

inline std::expected<void, std::error_code> FileOps::write_file_durably(const std::filesystem::path& path,
                                                                        std::string_view bytes, Access access) {
  auto file = open_for_writing(path, WritableFile::Mode::Truncate, access);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->sync_to_disk();
}

inline std::expected<void, std::error_code> FileOps::replace_file_durably(const std::filesystem::path& path,
                                                                          const std::filesystem::path& temporary,
                                                                          std::string_view bytes) {
  return replace_file_durably(path, temporary, [bytes](WritableFile& file) { return file.write(bytes); });
}

inline std::expected<void, std::error_code> FileOps::replace_file_durably(const std::filesystem::path& path,
                                                                          const std::filesystem::path& temporary,
                                                                          const Producer& produce) {
  std::expected<void, std::error_code> replaced;
  {
    auto file = open_for_writing(temporary, WritableFile::Mode::Truncate);
    if (!file) return std::unexpected(file.error());
    replaced = produce(*file);
    if (replaced) replaced = file->sync_to_disk();
  }
  if (replaced) replaced = rename_replace(temporary, path);
  if (!replaced) (void)remove_file(temporary);
  return replaced;
}

/// The real implementation, confined to the tree below `root`. `root` itself
/// is trusted (it was chosen by the player and may be a link): creating it
/// creates it and its missing parents as any path. Any path handed in that
/// does not lie lexically below it, or is not it, is refused.
///
/// Only the system's factory (below) and tests call it: everything else
/// receives its file operations, or the factory, from the program.
std::unique_ptr<FileOps> confined_file_ops(std::filesystem::path root);

/// Where file operations come from. Each program owns one factory and hands
/// it down to every part that touches files, so that a test handing in its
/// own (one that injects faults, say) reaches every one of them.
class FileOpsFactory {
 public:
  virtual ~FileOpsFactory() = default;
  /// Operations confined to the tree below `root`, as confined_file_ops
  /// promises them.
  virtual std::unique_ptr<FileOps> confined_to(std::filesystem::path root) = 0;
};

/// The factory of the system's own files: confined_file_ops.
std::unique_ptr<FileOpsFactory> system_file_ops();

}  // namespace morvane::platform
