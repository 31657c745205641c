#pragma once
// The launcher's own folders and files inside an install folder, and the
// making of those folders real folders.

#include <filesystem>

#include "foundation/error.hpp"
#include "platform/file_ops.hpp"

namespace morvane::updater {

/// The launcher's private folders inside an install folder; every part that
/// touches them derives them from here.
struct InstallLayout {
  explicit InstallLayout(std::filesystem::path install_dir);

  std::filesystem::path install_dir;
  std::filesystem::path state_dir;    ///< .launcher
  std::filesystem::path staging_dir;  ///< .launcher/staging
  std::filesystem::path backup_dir;   ///< .launcher/backup

  std::filesystem::path installed_file() const;       ///< installed.json
  std::filesystem::path installed_temp_file() const;  ///< installed.json.tmp
  std::filesystem::path legacy_file() const;          ///< installed-manifest.json
  std::filesystem::path applying_marker() const;      ///< applying
  std::filesystem::path applying_temp_file() const;   ///< applying.tmp
  std::filesystem::path lock_file() const;            ///< lock
};

/// Makes `folder`, one of the launcher's own folders inside the install
/// folder (InstallLayout), a real folder: anything else holding its name, a
/// link to a folder elsewhere included, is removed (the name only, never
/// what it points to) and a folder created in its place.
Result<void> claim_own_folder(platform::FileOps& ops, const std::filesystem::path& folder);

}  // namespace morvane::updater
