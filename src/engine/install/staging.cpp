#include "engine/install/staging.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <system_error>

#include "foundation/error.hpp"
#include "foundation/log.hpp"
#include "platform/file_ops.hpp"
#include "platform/path_text.hpp"

namespace morvane::updater {

namespace {

namespace fs = std::filesystem;

std::string name_of(const fs::path& path) { return platform::path_to_utf8(path.lexically_normal()); }

// Walks one folder through the confined file operations, so a link
// anywhere below the staging folder (or the staging folder itself being
// one) is removed as an entry or stops the walk, never followed. Entries
// are listed first and handled afterwards, so deleting never disturbs the
// listing.
void prune_entries(platform::FileOps& ops, const fs::path& folder, const std::vector<platform::FolderEntry>& entries,
                   const std::set<std::string>& keep);

void prune_folder(platform::FileOps& ops, const fs::path& folder, const std::set<std::string>& keep) {
  if (auto entries = ops.list_folder(folder)) prune_entries(ops, folder, *entries, keep);
}

void prune_entries(platform::FileOps& ops, const fs::path& folder, const std::vector<platform::FolderEntry>& entries,
                   const std::set<std::string>& keep) {
  for (const auto& entry : entries) {
    const fs::path path = folder / platform::path_from_utf8(entry.name);
    if (entry.type == platform::FileMetadata::Type::Directory) {
      prune_folder(ops, path, keep);
      // A folder still holding kept downloads stays, as it should.
      if (auto removed = ops.remove_folder(path); !removed && removed.error() != std::errc::directory_not_empty) {
        log::warn(log::target::kDownloader, "could not remove the staging folder {}: {}", platform::path_to_utf8(path),
                  describe_error(removed.error()));
      }
    } else if (entry.type != platform::FileMetadata::Type::File || !keep.contains(name_of(path))) {
      // Only a regular file can be a download of ours: a link, a FIFO or
      // a device under a kept name goes too, and is downloaded afresh.
      discard_staged_file(ops, path);
    }
  }
}

// The staged and partial names of every item, as lexically normal path
// texts: what prune_folder keeps.
std::set<std::string> staging_names(const fs::path& staging_dir, const std::vector<PlanItem>& items) {
  std::set<std::string> names;
  for (const auto& item : items) {
    names.insert(name_of(staged_path(staging_dir, item)));
    names.insert(name_of(partial_path(staging_dir, item)));
  }
  return names;
}

}  // namespace

bool is_own_staged_file(const platform::FileMetadata& metadata) {
  return metadata.type == platform::FileMetadata::Type::File && metadata.links == 1;
}

bool prune_staging(platform::FileOps& ops, const fs::path& staging_dir, const std::vector<PlanItem>& items) {
  // Most updates find the staging folder empty or absent; the names of a
  // release of many files take more memory than the rest of its plan, so
  // they are only made when there is something to judge.
  auto entries = ops.list_folder(staging_dir);
  if (!entries) return entries.error() == std::errc::no_such_file_or_directory;
  if (entries->empty()) return true;
  prune_entries(ops, staging_dir, *entries, staging_names(staging_dir, items));
  return false;
}

std::uint64_t bytes_already_staged(platform::FileOps& files, const fs::path& staging_dir,
                                   const std::vector<PlanItem>& items) {
  std::uint64_t present = 0;
  for (const auto& item : items) {
    // A count, not a decision on what to write: read as cheaply as a path
    // lookup allows, two reads per planned file.
    const auto staged = files.lookup_link_metadata(staged_path(staging_dir, item));
    if (staged && is_own_staged_file(*staged) && staged->size == item.size) {
      present += item.size;
      continue;
    }
    const auto partial = files.lookup_link_metadata(partial_path(staging_dir, item));
    if (partial && is_own_staged_file(*partial) && partial->size <= item.size) {
      present += partial->size;
    }
  }
  return present;
}

void remove_staging(platform::FileOps& ops, const fs::path& staging_dir) {
  if (auto removed = ops.remove_tree(staging_dir); !removed) {
    log::warn(log::target::kDownloader, "could not remove the staging folder {}: {}",
              platform::path_to_utf8(staging_dir), describe_error(removed.error()));
  }
}

void discard_staged_file(platform::FileOps& ops, const fs::path& path) {
  if (auto removed = ops.remove_file(path); !removed && removed.error() != std::errc::no_such_file_or_directory) {
    log::warn(log::target::kDownloader, "could not remove {} from the staging folder: {}", platform::path_to_utf8(path),
              describe_error(removed.error()));
  }
}

}  // namespace morvane::updater
