// The real FileOps: every operation that changes the tree (or decides a
// change) reaches its item through folder handles opened one component at
// a time from the root with O_NOFOLLOW, and acts on the last one with the
// *at() calls. A link (or anything but a folder) planted anywhere on the
// way makes the operation fail instead of leading it elsewhere, even when
// it is planted between two calls. Reading resolves the path in one call.

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/file_ops.hpp"
#include "platform/posix/posix_files.hpp"

namespace morvane::platform {

namespace {

namespace fs = std::filesystem;
using posix::last_error;
using posix::open_retrying_at;
using posix::to_metadata;

template <class T>
using Outcome = std::expected<T, std::error_code>;

std::error_code error_of(std::errc code) { return std::make_error_code(code); }

/// An open folder, closed when destroyed unless it is only borrowed (the
/// root, which the file operations keep open for their lifetime).
class Folder {
 public:
  explicit Folder(int fd) : fd_(fd) {}
  static Folder borrowed(int fd) {
    Folder folder(fd);
    folder.owned_ = false;
    return folder;
  }
  Folder(Folder&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, true)) {}
  Folder& operator=(Folder&& other) noexcept {
    if (this != &other) {
      release();
      fd_ = std::exchange(other.fd_, -1);
      owned_ = std::exchange(other.owned_, true);
    }
    return *this;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() { release(); }
  int fd() const { return fd_; }

 private:
  void release() {
    if (fd_ >= 0 && owned_) ::close(fd_);
  }

  int fd_;
  bool owned_ = true;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// Opens `name` in `parent` as a real folder: a link there fails (ELOOP),
/// so does anything else that is not a folder (ENOTDIR).
Outcome<Folder> open_child(const Folder& parent, const char* name) {
  const int fd = open_retrying_at(parent.fd(), name, kFolderFlags);
  if (fd < 0) return std::unexpected(last_error());
  return Folder(fd);
}

/// Opens the folder `relative` below `parent` in one call when the kernel
/// can refuse every link on the way itself (openat2 with
/// RESOLVE_NO_SYMLINKS, Linux 5.6): the same promise as opening one
/// component at a time, at a single system call for any depth. Absent when
/// the call is not there (an older kernel, a sandbox) or could not be sure
/// of the path (EAGAIN): the caller walks instead.
std::optional<Outcome<Folder>> open_beneath(const Folder& parent, const std::string& relative) {
  struct open_how how {};
  how.flags = kFolderFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, parent.fd(), relative.c_str(), &how, sizeof how);
    if (fd >= 0) return Outcome<Folder>(Folder(static_cast<int>(fd)));
    if (errno == EINTR) continue;
    if (errno == ENOSYS || errno == EAGAIN || errno == EPERM) return std::nullopt;
    return Outcome<Folder>(std::unexpected(last_error()));
  }
}

/// The names in an open folder, "." and ".." left out.
Outcome<std::vector<std::string>> names_in(const Folder& folder) {
  // A listing of its own: a duplicate would share the folder's reading
  // position, and the root is kept open and listed again.
  const int listing_fd = open_retrying_at(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return std::unexpected(last_error());
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return std::unexpected(last_error());
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

/// Removes everything inside the open folder `folder`, never following a
/// link. Every entry is tried; the first failure is reported.
Outcome<void> empty_folder(const Folder& folder) {
  auto names = names_in(folder);
  if (!names) return std::unexpected(names.error());
  std::error_code first;
  for (const std::string& name : *names) {
    struct stat info;
    if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      auto child = open_child(folder, name.c_str());
      if (child) {
        if (auto emptied = empty_folder(*child); !emptied && !first) first = emptied.error();
      }
      if (::unlinkat(folder.fd(), name.c_str(), AT_REMOVEDIR) != 0 && !first) first = last_error();
    } else if (::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT && !first) {
      first = last_error();
    }
  }
  if (first) return std::unexpected(first);
  return {};
}

/// Whether syncfs on this file system puts every file's bytes and every
/// folder's entries on its device. The kernel does not forward syncfs to
/// FUSE file systems (ntfs-3g, exFAT through FUSE, sshfs) nor to network
/// ones (NFS, SMB, 9p): there it returns success and nothing reaches the
/// storage. Only file systems known to honour it are trusted with it.
bool syncfs_reaches_the_device(const struct statfs& volume) {
  constexpr unsigned long kHonoursSyncfs[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // XFS
      0x9123683E,  // Btrfs
      0xF2F52010,  // F2FS
      0xCA451A4E,  // bcachefs
      0x2FC12FC1,  // ZFS
      0x3153464A,  // JFS
      0x52654973,  // ReiserFS
      0x4D44,      // FAT (the kernel's vfat)
      0x2011BAB0,  // exFAT (the kernel's driver)
      0x7366746E,  // NTFS (the kernel's ntfs3 driver)
      0x01021994,  // tmpfs: no device to reach, nothing lost to a crash of the process
  };
  const auto type = static_cast<unsigned long>(volume.f_type);
  return std::ranges::find(kHonoursSyncfs, type) != std::end(kHonoursSyncfs);
}

/// Flushes the whole file system of the open folder `folder` when syncfs
/// reaches its device (once per file system: `synced` lists those done).
/// False when it does not, and the caller flushes what it changed itself.
Outcome<bool> sync_whole_volume(int folder, std::vector<dev_t>& synced) {
  struct statfs volume;
  struct stat info;
  if (::fstatfs(folder, &volume) != 0 || ::fstat(folder, &info) != 0) return std::unexpected(last_error());
  if (!syncfs_reaches_the_device(volume)) return false;
  if (std::ranges::find(synced, info.st_dev) != synced.end()) return true;
  if (::syncfs(folder) != 0) return std::unexpected(last_error());
  synced.push_back(info.st_dev);
  return true;
}

/// Flushes the bytes of the regular file `name` in `folder` to the device
/// (a link there is refused, not followed).
Outcome<void> flush_file_in(const Folder& folder, const std::string& name) {
  // O_NONBLOCK: a FIFO planted at the name must not hold the call.
  const int fd = open_retrying_at(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::error_code error;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    error = last_error();
  } else if (!S_ISREG(info.st_mode)) {
    error = error_of(std::errc::invalid_argument);
  } else if (::fsync(fd) != 0) {
    error = last_error();
  }
  ::close(fd);
  if (error) return std::unexpected(error);
  return {};
}

/// The root in the one spelling the lexical tests compare against: no
/// trailing separator, "." for the current folder.
fs::path normal_root(fs::path root) {
  root = root.lexically_normal();
  if (root.empty()) return ".";
  if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  return root;
}

class ConfinedFileOps final : public FileOps {
 public:
  explicit ConfinedFileOps(fs::path root) : root_(normal_root(std::move(root))) {}
  ConfinedFileOps(const ConfinedFileOps&) = delete;
  ConfinedFileOps& operator=(const ConfinedFileOps&) = delete;
  ~ConfinedFileOps() override {
    if (root_fd_ >= 0) ::close(root_fd_);
  }

  Outcome<SharedReadFile> open_for_reading(const fs::path& path) override {
    if (!lies_within(path)) return std::unexpected(error_of(std::errc::invalid_argument));
    return SharedReadFile::open(path);
  }

  Outcome<SharedReadFile> open_document(const fs::path& path) override {
    if (!lies_within(path)) return std::unexpected(error_of(std::errc::invalid_argument));
    return SharedReadFile::open_regular(path);
  }

  Outcome<std::string> read_file(const fs::path& path, std::size_t limit) override {
    if (!lies_within(path)) return std::unexpected(error_of(std::errc::invalid_argument));
    return platform::read_file(path, limit);
  }

  Outcome<FileMetadata> lookup_metadata(const fs::path& path) override {
    if (!lies_within(path)) return std::unexpected(error_of(std::errc::invalid_argument));
    return platform::file_metadata(path);
  }

  Outcome<FileMetadata> lookup_link_metadata(const fs::path& path) override {
    if (!lies_within(path)) return std::unexpected(error_of(std::errc::invalid_argument));
    return platform::link_metadata(path);
  }

  Outcome<std::uint64_t> free_bytes(const fs::path& path) override {
    if (!lies_within(path)) return std::unexpected(error_of(std::errc::invalid_argument));
    return free_bytes_for_user(path);
  }

  Outcome<fs::path> canonical_path(const fs::path& path) override {
    if (!lies_within(path)) return std::unexpected(error_of(std::errc::invalid_argument));
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    if (error) return std::unexpected(error);
    return canonical;
  }

  Outcome<void> rename_replace(const fs::path& from, const fs::path& to) override { return rename(from, to, true); }

  Outcome<void> rename_replace_unflushed(const fs::path& from, const fs::path& to) override {
    return rename(from, to, false);
  }

  Outcome<void> flush_folder(const fs::path& path) override {
    auto folder = open_folder(path);
    if (!folder) return std::unexpected(folder.error());
    if (::fsync(folder->fd()) != 0) return std::unexpected(last_error());
    return {};
  }

  Outcome<void> flush_folders(std::span<const StoredPath> stored) override {
    std::vector<std::string> relatives;
    relatives.reserve(stored.size());
    for (const StoredPath& entry : stored) {
      auto relative = relative_of(entry.path());
      if (!relative) return std::unexpected(relative.error());
      relatives.push_back(std::move(*relative));
    }
    return flush_each_or_volume(relatives);
  }

  Outcome<void> flush_files(std::span<const StoredPath> stored) override {
    // Folder by folder, in the order the files name them; one syncfs per
    // file system that honours it, a flush of each file and its folder
    // everywhere else.
    // A batch may list hundreds of thousands of files in thousands of
    // folders: each folder is found again by its text in a hash table.
    std::vector<std::pair<fs::path, std::vector<std::string>>> folders;
    std::unordered_map<std::string, std::size_t> index_of;
    for (const StoredPath& entry : stored) {
      const fs::path file = entry.path();
      fs::path folder = file.parent_path();
      auto [known, added] = index_of.try_emplace(folder.native(), folders.size());
      if (added) folders.emplace_back(std::move(folder), std::vector<std::string>());
      folders[known->second].second.push_back(file.filename().native());
    }
    std::vector<dev_t> synced_devices;
    for (const auto& [path, names] : folders) {
      auto folder = open_folder(path);
      if (!folder) return std::unexpected(folder.error());
      auto synced = sync_whole_volume(folder->fd(), synced_devices);
      if (!synced) return std::unexpected(synced.error());
      if (*synced) continue;
      for (const std::string& name : names) {
        if (auto flushed = flush_file_in(*folder, name); !flushed) return flushed;
      }
      if (::fsync(folder->fd()) != 0) return std::unexpected(last_error());
    }
    return {};
  }

  Outcome<void> remove_file(const fs::path& path) override {
    auto parent = parent_of(path);
    if (!parent) return std::unexpected(parent.error());
    if (::unlinkat(parent->first.fd(), parent->second.c_str(), 0) != 0) return std::unexpected(last_error());
    return {};
  }

  Outcome<void> remove_folder(const fs::path& path) override {
    auto parent = parent_of(path);
    if (!parent) return std::unexpected(parent.error());
    if (::unlinkat(parent->first.fd(), parent->second.c_str(), AT_REMOVEDIR) != 0) {
      return std::unexpected(last_error());
    }
    return {};
  }

  Outcome<void> remove_tree(const fs::path& path) override {
    auto parent = parent_of(path);
    if (!parent) {
      if (parent.error() == std::errc::no_such_file_or_directory) return {};
      return std::unexpected(parent.error());
    }
    const auto& [folder, name] = *parent;
    struct stat info;
    if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return {};
      return std::unexpected(last_error());
    }
    if (!S_ISDIR(info.st_mode)) {
      if (::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(last_error());
      return {};
    }
    auto child = open_child(folder, name.c_str());
    if (!child) return std::unexpected(child.error());
    if (auto emptied = empty_folder(*child); !emptied) return emptied;
    if (::unlinkat(folder.fd(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return std::unexpected(last_error());
    }
    return {};
  }

  Outcome<void> create_directories(const fs::path& path, Access access) override {
    auto relative = relative_of(path);
    if (!relative) return std::unexpected(relative.error());
    if (relative->empty()) {
      // The root is trusted, links and all: made as any path is.
      auto metadata = platform::file_metadata(root_);
      if (metadata && metadata->type == FileMetadata::Type::Directory) return {};
      return platform::create_directories(root_, access);
    }
    // A new folder's name lives in its parent: flushed there, it and what
    // is later flushed inside it survive a power cut.
    return make_folders(*relative, access, [](const Folder& parent, const std::string&) { ::fsync(parent.fd()); });
  }

  Outcome<void> create_folders(std::span<const StoredPath> folders) override {
    // Made without a flush each; then every folder that got a new entry is
    // flushed once, or its whole file system where that reaches the device.
    std::set<std::string> grown;
    for (const StoredPath& stored : folders) {
      auto relative = relative_of(stored.path());
      if (!relative) return std::unexpected(relative.error());
      if (relative->empty()) continue;
      auto made = make_folders(*relative, Access::Default,
                               [&grown](const Folder&, const std::string& parent) { grown.insert(parent); });
      if (!made) return made;
    }
    return flush_each_or_volume(grown);
  }

  Outcome<FileMetadata> file_metadata(const fs::path& path) override { return stat_item(path, 0); }
  Outcome<FileMetadata> link_metadata(const fs::path& path) override {
    return stat_item(path, AT_SYMLINK_NOFOLLOW);
  }

  Outcome<std::vector<FolderEntry>> list_folder(const fs::path& path) override {
    auto folder = open_folder(path);
    if (!folder) return std::unexpected(folder.error());
    auto names = names_in(*folder);
    if (!names) return std::unexpected(names.error());
    std::vector<FolderEntry> entries;
    for (std::string& name : *names) {
      FolderEntry item{std::move(name), FileMetadata::Type::Other};
      struct stat info;
      if (::fstatat(folder->fd(), item.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) item.type = to_metadata(info).type;
      entries.push_back(std::move(item));
    }
    return entries;
  }

  Outcome<WritableFile> open_for_writing(const fs::path& path, WritableFile::Mode mode, Access access) override {
    auto parent = parent_of(path);
    if (!parent) return std::unexpected(parent.error());
    return posix::open_writable_at(parent->first.fd(), parent->second.c_str(), mode, access);
  }

  Outcome<void> make_executable(const fs::path& path) override {
    auto parent = parent_of(path);
    if (!parent) return std::unexpected(parent.error());
    // Opened without following a link, so the mode changed is that of the
    // file itself; O_NONBLOCK: a FIFO there must not hold the call.
    const int fd =
        open_retrying_at(parent->first.fd(), parent->second.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::error_code error;
    struct stat info;
    if (::fstat(fd, &info) != 0) {
      error = last_error();
    } else if ((info.st_mode & S_IXUSR) == 0 && ::fchmod(fd, (info.st_mode & 07777) | S_IXUSR) != 0) {
      error = last_error();
    }
    ::close(fd);
    if (error) return std::unexpected(error);
    return {};
  }

  LockAttempt try_lock(const fs::path& path) override {
    auto parent = parent_of(path);
    if (!parent) return LockAttempt::failed(parent.error());
    const auto& [folder, name] = *parent;
    // Never replace a regular lock file: another process may hold a lock on
    // it, and a new file would let both believe they hold it. Anything else
    // at the name (a link, a FIFO) is nobody's lock and is removed.
    for (int attempt = 0; attempt < 4; ++attempt) {
      const int fd = open_retrying_at(folder.fd(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                      0644);
      struct stat info;
      if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockAttempt::locked(FileLock(fd));
        const bool held_elsewhere = errno == EWOULDBLOCK;
        const auto error = last_error();
        ::close(fd);
        return held_elsewhere ? LockAttempt::busy() : LockAttempt::failed(error);
      }
      if (fd >= 0) {
        ::close(fd);
      } else if (errno != ELOOP && errno != ENXIO) {
        return LockAttempt::failed(last_error());
      }
      if (::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT) return LockAttempt::failed(last_error());
    }
    return LockAttempt::failed(error_of(std::errc::file_exists));
  }

 private:
  /// One walk to each folder; the target folder, already open, is what a
  /// flushed rename flushes.
  Outcome<void> rename(const fs::path& from, const fs::path& to, bool flush) {
    auto source = parent_of(from);
    if (!source) return std::unexpected(source.error());
    auto target = parent_of(to);
    if (!target) return std::unexpected(target.error());
    if (::renameat(source->first.fd(), source->second.c_str(), target->first.fd(), target->second.c_str()) != 0) {
      return std::unexpected(last_error());
    }
    if (flush) ::fsync(target->first.fd());
    return {};
  }

  /// Whether `path` is the root or lies lexically below it.
  bool lies_within(const fs::path& path) const { return relative_of(path).has_value(); }

  /// `path` relative to the root as text ("" for the root itself, parts
  /// joined by '/'); refused when it does not lie below the root or climbs
  /// out of it. The common spelling (the root's text, a separator, plain
  /// parts) is cut from the text: a path built here would be split into
  /// parts and allocated, which one call per game file pays many times.
  Outcome<std::string> relative_of(const fs::path& path) const {
    const std::string& text = path.native();
    const std::string& root = root_.native();
    if (text.starts_with(root)) {
      std::string_view rest = std::string_view(text).substr(root.size());
      if (rest.empty()) return std::string();
      if (rest.front() == '/' || root.ends_with('/')) {
        if (rest.front() == '/') rest.remove_prefix(1);
        if (is_plain_relative(rest)) return std::string(rest);
      }
    }
    const fs::path relative = path.lexically_normal().lexically_relative(root_);
    if (relative.empty()) return std::unexpected(error_of(std::errc::invalid_argument));
    if (relative == ".") return std::string();
    for (const auto& part : relative) {
      if (part == "..") return std::unexpected(error_of(std::errc::invalid_argument));
    }
    return relative.generic_string();
  }

  /// Parts separated by single '/', none empty, "." or "..".
  static bool is_plain_relative(std::string_view rest) {
    if (rest.empty()) return false;
    for (;;) {
      const std::size_t end = rest.find('/');
      const std::string_view part = rest.substr(0, end);
      if (part.empty() || part == "." || part == "..") return false;
      if (end == std::string_view::npos) return true;
      rest.remove_prefix(end + 1);
    }
  }

  static std::vector<std::string> components_of(std::string_view relative) {
    std::vector<std::string> parts;
    while (!relative.empty()) {
      const std::size_t end = relative.find('/');
      if (end != 0) parts.emplace_back(relative.substr(0, end));
      if (end == std::string_view::npos) break;
      relative.remove_prefix(end + 1);
    }
    return parts;
  }

  /// The root, opened once and kept: every operation starts from it, and
  /// looking its path up again each time would be most of the cost of a
  /// metadata read. A root that cannot be opened yet (an install folder
  /// still to be made) is tried again next time.
  Outcome<Folder> open_root() const {
    std::lock_guard lock(root_mutex_);
    if (root_fd_ < 0) {
      const int fd = open_retrying_at(AT_FDCWD, root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return std::unexpected(last_error());
      root_fd_ = fd;
    }
    return Folder::borrowed(root_fd_);
  }

  /// Flushes each of these folders (relative texts), or once the whole
  /// file system of each where that reaches the device.
  template <class Relatives>
  Outcome<void> flush_each_or_volume(const Relatives& relatives) const {
    std::vector<dev_t> synced_devices;
    for (const std::string& relative : relatives) {
      auto folder = walk(relative);
      if (!folder) return std::unexpected(folder.error());
      auto synced = sync_whole_volume(folder->fd(), synced_devices);
      if (!synced) return std::unexpected(synced.error());
      if (!*synced && ::fsync(folder->fd()) != 0) return std::unexpected(last_error());
    }
    return {};
  }

  /// Walks from the root to the folder `relative` (below the root).
  Outcome<Folder> walk(const std::string& relative) const {
    auto current = open_root();
    if (!current || relative.empty()) return current;
    if (auto opened = open_beneath(*current, relative)) return std::move(*opened);
    for (const std::string& part : components_of(relative)) {
      auto next = open_child(*current, part.c_str());
      if (!next) return next;
      current = std::move(next);
    }
    return current;
  }

  Outcome<Folder> open_folder(const fs::path& path) const {
    auto relative = relative_of(path);
    if (!relative) return std::unexpected(relative.error());
    return walk(*relative);
  }

  /// Makes the folder `relative` (below the root) and every missing one on
  /// the way, one component at a time; `made(parent, parent_relative)`
  /// runs for each folder made, with its parent open.
  template <class OnMade>
  Outcome<void> make_folders(const std::string& relative, Access access, const OnMade& made) const {
    // Most calls find every folder there already: one open tells.
    if (walk(relative)) return {};
    auto current = open_root();
    if (!current) return std::unexpected(current.error());
    std::string at;
    for (const std::string& part : components_of(relative)) {
      const bool created = ::mkdirat(current->fd(), part.c_str(), posix::folder_mode(access)) == 0;
      if (!created && errno != EEXIST) return std::unexpected(last_error());
      auto next = open_child(*current, part.c_str());
      if (!next) return std::unexpected(next.error());
      if (created) made(*current, at);
      current = std::move(next);
      if (!at.empty()) at += '/';
      at += part;
    }
    return {};
  }

  /// `relative` (not the root) split into its folder and its last name.
  static std::pair<std::string, std::string> split_last(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string::npos) return {std::string(), relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
  }

  /// The folder holding the item `path` (strictly below the root) and the
  /// item's name in it.
  Outcome<std::pair<Folder, std::string>> parent_of(const fs::path& path) const {
    auto relative = relative_of(path);
    if (!relative) return std::unexpected(relative.error());
    if (relative->empty()) return std::unexpected(error_of(std::errc::invalid_argument));
    auto [folder_text, name] = split_last(*relative);
    auto folder = walk(folder_text);
    if (!folder) return std::unexpected(folder.error());
    return std::pair<Folder, std::string>(std::move(*folder), std::move(name));
  }

  Outcome<FileMetadata> stat_item(const fs::path& path, int flags) const {
    auto relative = relative_of(path);
    if (!relative) return std::unexpected(relative.error());
    struct stat info;
    if (relative->empty()) {
      auto root = open_root();
      if (!root) return std::unexpected(root.error());
      if (::fstat(root->fd(), &info) != 0) return std::unexpected(last_error());
      return to_metadata(info);
    }
    const auto [folder_text, name] = split_last(*relative);
    auto folder = walk(folder_text);
    if (!folder) return std::unexpected(folder.error());
    if (::fstatat(folder->fd(), name.c_str(), &info, flags) != 0) return std::unexpected(last_error());
    return to_metadata(info);
  }

  fs::path root_;
  mutable std::mutex root_mutex_;
  mutable int root_fd_ = -1;
};

}  // namespace

std::unique_ptr<FileOps> confined_file_ops(fs::path root) { return std::make_unique<ConfinedFileOps>(std::move(root)); }

}  // namespace morvane::platform
