/*
 * Derives the launcher's own paths from one install folder, and makes sure such a folder is a real
 * directory before it is used.
 */
#include "engine/install/install_layout.hpp"

#include <utility>

#include "engine/plan/verifier.hpp"
#include "foundation/log.hpp"
#include "platform/path_text.hpp"

namespace morvane::updater {

// The members are initialised in declaration order, so install_dir is set before state_dir is
// built from it, and state_dir before the two folders below it.
InstallLayout::InstallLayout(std::filesystem::path dir)
    : install_dir(std::move(dir)),
      state_dir(install_dir / kStateFolderName),
      staging_dir(state_dir / "staging"),
      backup_dir(state_dir / "backup") {}

std::filesystem::path InstallLayout::installed_file() const { return state_dir / "installed.json"; }
std::filesystem::path InstallLayout::installed_temp_file() const { return state_dir / "installed.json.tmp"; }
std::filesystem::path InstallLayout::legacy_file() const { return state_dir / "installed-manifest.json"; }
std::filesystem::path InstallLayout::applying_marker() const { return state_dir / "applying"; }
std::filesystem::path InstallLayout::applying_temp_file() const { return state_dir / "applying.tmp"; }
std::filesystem::path InstallLayout::lock_file() const { return state_dir / "lock"; }

Result<void> claim_own_folder(platform::FileOps& ops, const std::filesystem::path& folder) {
  auto metadata = ops.link_metadata(folder);
  // A directory already there keeps its contents. When the lookup gives nothing, as for a missing
  // name, nothing is removed and create_directories decides the result.
  if (metadata && metadata->type != platform::FileMetadata::Type::Directory) {
    log::warn(log::target::kUpdaterState, "{} is not a folder of the launcher's own; replacing it",
              platform::path_to_utf8(folder));
    // The name has to be free before a folder can be made there, so a failed removal ends the
    // claim.
    if (auto removed = ops.remove_file(folder); !removed) {
      return std::unexpected(LauncherError::from_file_error(removed.error()));
    }
  }
  if (auto created = ops.create_directories(folder); !created) {
    return std::unexpected(LauncherError::from_file_error(created.error()));
  }
  return {};
}

}  // namespace morvane::updater
