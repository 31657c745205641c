/*
 * Keeps the staging folder in step with a plan. The staged and partial names its items may use are
 * gathered into a set, and pruning deletes files outside that set, then folders left empty. Names
 * are compared as normalised path text, so both the set and the walk must start from the same
 * spelling of the staging folder. Failed listings and deletions are ignored.
 */
#include "core/updater/staging.hpp"

#include <algorithm>
#include <system_error>

#include "platform/platform.hpp"

namespace morvane::updater {

namespace {

namespace fs = std::filesystem;

std::string name_of(const fs::path& path) { return path.lexically_normal().native(); }

// Walks one folder. Its entries are listed first and handled afterwards, so
// deleting never disturbs the listing.
void prune_folder(const fs::path& folder, const std::set<std::string>& keep) {
  std::vector<fs::path> folders;
  std::vector<fs::path> others;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code status_error;
    // Links are not followed: a link to a folder is handled as a file, so the walk stays inside
    // the staging folder.
    const auto status = it->symlink_status(status_error);
    if (!status_error && fs::is_directory(status)) {
      folders.push_back(it->path());
    } else {
      others.push_back(it->path());
    }
  }
  for (const auto& path : others) {
    if (!keep.contains(name_of(path))) (void)platform::remove_file(path);
  }
  for (const auto& path : folders) {
    prune_folder(path, keep);
    std::error_code ignored;
    fs::remove(path, ignored);  // only succeeds when the folder is empty
  }
}

}  // namespace

std::set<std::string> staging_names(const fs::path& staging_dir, const std::vector<PlanItem>& items) {
  std::set<std::string> names;
  for (const auto& item : items) {
    names.insert(name_of(staged_path(staging_dir, item)));
    names.insert(name_of(partial_path(staging_dir, item)));
  }
  return names;
}

void prune_staging(const fs::path& staging_dir, const std::set<std::string>& keep) { prune_folder(staging_dir, keep); }

std::uint64_t bytes_already_staged(const fs::path& staging_dir, const std::vector<PlanItem>& items) {
  std::uint64_t present = 0;
  for (const auto& item : items) {
    const auto staged = platform::file_metadata(staged_path(staging_dir, item));
    // Only type and size are compared, not content. A complete staged file settles its item: 100
    // bytes staged beside a 40-byte partial count as 100, not 140.
    if (staged && staged->type == platform::FileMetadata::Type::File && staged->size == item.size) {
      present += item.size;
      continue;
    }
    const auto partial = platform::file_metadata(partial_path(staging_dir, item));
    if (partial && partial->type == platform::FileMetadata::Type::File && partial->size <= item.size) {
      present += partial->size;
    }
  }
  return present;
}

void remove_staging(const fs::path& staging_dir) {
  std::error_code ignored;
  fs::remove_all(staging_dir, ignored);
}

}  // namespace morvane::updater
