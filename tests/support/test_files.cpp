/*
 * Supplies tests with file operations and task pools. The system factory and the runtime are
 * function-local statics, built on first use and then shared by later callers, while files_in
 * makes a new confined object per call. A FactoryOf answers a request for confined operations with
 * a thin wrapper around the test's own FileOps, so faults set on that one object show up through
 * whatever wrapper the code under test happens to hold.
 */
#include "support/test_files.hpp"

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace morvane::testing {

namespace {

namespace fs = std::filesystem;
using platform::FileOps;

/// Every call goes to the target unchanged.
class Forwarding final : public FileOps {
 public:
  // Binds the target without owning it. Destroying a wrapper leaves the target and its state
  // alone, and several wrappers can stand over the same target at once.
  explicit Forwarding(FileOps& target) : target_(target) {}

  std::expected<platform::SharedReadFile, std::error_code> open_for_reading(const fs::path& path) override {
    return target_.open_for_reading(path);
  }
  std::expected<platform::SharedReadFile, std::error_code> open_document(const fs::path& path) override {
    return target_.open_document(path);
  }
  std::expected<std::string, std::error_code> read_file(const fs::path& path, std::size_t limit) override {
    return target_.read_file(path, limit);
  }
  std::expected<platform::FileMetadata, std::error_code> lookup_metadata(const fs::path& path) override {
    return target_.lookup_metadata(path);
  }
  std::expected<platform::FileMetadata, std::error_code> lookup_link_metadata(const fs::path& path) override {
    return target_.lookup_link_metadata(path);
  }
  std::expected<std::uint64_t, std::error_code> free_bytes(const fs::path& path) override {
    return target_.free_bytes(path);
  }
  std::expected<fs::path, std::error_code> canonical_path(const fs::path& path) override {
    return target_.canonical_path(path);
  }
  std::expected<platform::FileMetadata, std::error_code> file_metadata(const fs::path& path) override {
    return target_.file_metadata(path);
  }
  std::expected<platform::FileMetadata, std::error_code> link_metadata(const fs::path& path) override {
    return target_.link_metadata(path);
  }
  std::expected<std::vector<platform::FolderEntry>, std::error_code> list_folder(const fs::path& path) override {
    return target_.list_folder(path);
  }
  std::expected<void, std::error_code> rename_replace(const fs::path& from, const fs::path& to) override {
    return target_.rename_replace(from, to);
  }
  // Goes to the target's own unflushed variant and not to rename_replace, so a target that counts
  // or fails the two separately still sees which one the code under test chose.
  std::expected<void, std::error_code> rename_replace_unflushed(const fs::path& from, const fs::path& to) override {
    return target_.rename_replace_unflushed(from, to);
  }
  std::expected<void, std::error_code> flush_folder(const fs::path& path) override {
    return target_.flush_folder(path);
  }
  // The span is handed over whole, so the target sees one batch with its order and size intact,
  // not a series of single flushes.
  std::expected<void, std::error_code> flush_folders(std::span<const platform::StoredPath> folders) override {
    return target_.flush_folders(folders);
  }
  std::expected<void, std::error_code> flush_files(std::span<const platform::StoredPath> files) override {
    return target_.flush_files(files);
  }
  std::expected<void, std::error_code> remove_file(const fs::path& path) override { return target_.remove_file(path); }
  std::expected<void, std::error_code> remove_folder(const fs::path& path) override {
    return target_.remove_folder(path);
  }
  std::expected<void, std::error_code> remove_tree(const fs::path& path) override { return target_.remove_tree(path); }
  std::expected<void, std::error_code> create_directories(const fs::path& path, platform::Access access) override {
    return target_.create_directories(path, access);
  }
  std::expected<void, std::error_code> create_folders(std::span<const platform::StoredPath> folders) override {
    return target_.create_folders(folders);
  }
  // The WritableFile comes back exactly as the target made it. Writes on it go straight to that
  // object and do not pass through this wrapper again.
  std::expected<platform::WritableFile, std::error_code> open_for_writing(const fs::path& path,
                                                                          platform::WritableFile::Mode mode,
                                                                          platform::Access access) override {
    return target_.open_for_writing(path, mode, access);
  }
  platform::LockAttempt try_lock(const fs::path& path) override { return target_.try_lock(path); }
  std::expected<void, std::error_code> make_executable(const fs::path& path) override {
    return target_.make_executable(path);
  }

 private:
  FileOps& target_;
};

}  // namespace

platform::FileOpsFactory& system_files() {
  // C++ initialises a function-local static once, even when threads race on the first call. The
  // static keeps the factory alive, so the returned reference stays usable until statics are
  // destroyed at exit.
  static const auto factory = platform::system_file_ops();
  return *factory;
}

// The caller owns the result, and two calls with the same root give two separate objects.
std::unique_ptr<FileOps> files_in(const fs::path& root) { return platform::confined_file_ops(root); }

Runtime& test_runtime() {
  // Never destroyed: a test's background work may still be queued when the
  // test program ends.
  static auto* runtime = new Runtime();
  return *runtime;
}

// The root is left unnamed because it has no effect here: asking for one folder and then another
// gives two wrappers that both reach target_. The caller owns the wrapper it gets.
std::unique_ptr<FileOps> FactoryOf::confined_to(fs::path) { return std::make_unique<Forwarding>(target_); }

}  // namespace morvane::testing
