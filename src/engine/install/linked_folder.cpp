#include "engine/install/linked_folder.hpp"

#include <set>

#include "platform/path_text.hpp"

namespace morvane::updater {

namespace fs = std::filesystem;

namespace {

/// What a folder is, as the entry itself is (links not followed).
enum class FolderKind { Real, Link, Absent };

FolderKind kind_of(platform::FileOps& files, const fs::path& folder) {
  auto metadata = files.link_metadata(folder);
  if (!metadata) return FolderKind::Absent;
  return metadata->type == platform::FileMetadata::Type::Symlink ? FolderKind::Link : FolderKind::Real;
}

std::string text_of(const fs::path& relative) {
  std::string text;
  for (const auto& part : relative) {
    if (!text.empty()) text += '/';
    text += platform::path_to_utf8(part);
  }
  return text;
}

}  // namespace

std::optional<std::string> linked_folder_on_the_way(platform::FileOps& files, const fs::path& install_dir,
                                                    const fs::path& relative_path) {
  fs::path folder;
  for (const auto& part : relative_path.parent_path()) {
    folder /= part;
    switch (kind_of(files, install_dir / folder)) {
      case FolderKind::Link: return text_of(folder);
      case FolderKind::Absent: return std::nullopt;  // made when the file is placed
      case FolderKind::Real: break;
    }
  }
  return std::nullopt;
}

LauncherError linked_folder_error(const std::string& folder) {
  return LauncherError::install_failed(folder +
                                       " is a link to another folder. The launcher does not write through links: "
                                       "move the folder back, or choose the game folder where it really is.");
}

Result<void> refuse_linked_folders(platform::FileOps& files, const fs::path& install_dir, const UpdatePlan& plan) {
  // Each folder is looked at once, however many files it holds.
  std::set<platform::StoredPath> real;
  for (const PlanItem& item : plan.items) {
    fs::path folder;
    for (const auto& part : item.relative_path.parent_path()) {
      folder /= part;
      if (real.contains(folder)) continue;
      const FolderKind kind = kind_of(files, install_dir / folder);
      if (kind == FolderKind::Link) return std::unexpected(linked_folder_error(text_of(folder)));
      if (kind == FolderKind::Absent) break;
      real.insert(folder);
    }
  }
  return {};
}

}  // namespace morvane::updater
