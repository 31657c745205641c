#include "engine/install/install_guards.hpp"

#include <system_error>

#include "engine/install/install_layout.hpp"
#include "foundation/log.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"

namespace morvane::updater {

Result<platform::FileLock> lock_install_folder(platform::FileOps& ops, const std::filesystem::path& install_dir) {
  const InstallLayout layout(install_dir);
  if (auto claimed = claim_own_folder(ops, layout.state_dir); !claimed) return std::unexpected(claimed.error());
  auto attempt = ops.try_lock(layout.lock_file());
  switch (attempt.outcome()) {
    case platform::LockAttempt::Outcome::Locked: return std::move(attempt).take_lock();
    case platform::LockAttempt::Outcome::Busy: return std::unexpected(LauncherError::busy_elsewhere());
    case platform::LockAttempt::Outcome::Failed: break;
  }
  return std::unexpected(LauncherError::from_file_error(attempt.error()));
}

Result<void> mark_applying(platform::FileOps& ops, const std::filesystem::path& install_dir,
                           std::string_view manifest_id) {
  const InstallLayout layout(install_dir);
  if (auto claimed = claim_own_folder(ops, layout.state_dir); !claimed) return claimed;
  // After a crash mid-install the marker is what keeps the game from being
  // started on half-replaced files: its content and its name in the state
  // folder are both on the device before any game file moves. It is
  // replaced by a rename, never removed and made again, for a marker
  // already there may be all that stands for a folder left mixed by a
  // run that stopped.
  if (auto replaced = ops.replace_file_durably(layout.applying_marker(), layout.applying_temp_file(), manifest_id);
      !replaced) {
    return std::unexpected(LauncherError::from_file_error(replaced.error()));
  }
  return {};
}

void clear_applying(platform::FileOps& ops, const std::filesystem::path& install_dir) {
  const InstallLayout layout(install_dir);
  // A marker left in place only makes the next run check the folder again.
  if (auto removed = ops.remove_file(layout.applying_marker()); !removed) {
    if (removed.error() != std::errc::no_such_file_or_directory) {
      log::warn(log::target::kUpdaterState, "could not remove the applying marker {}: {}",
                platform::path_to_utf8(layout.applying_marker()), describe_error(removed.error()));
    }
    return;
  }
  if (auto flushed = ops.flush_folder(layout.state_dir); !flushed) {
    log::warn(log::target::kUpdaterState, "could not flush the removal of the applying marker in {}: {}",
              platform::path_to_utf8(layout.state_dir), describe_error(flushed.error()));
  }
}

bool applying_marker_present(platform::FileOps& files, const std::filesystem::path& install_dir) {
  return files.lookup_metadata(InstallLayout(install_dir).applying_marker()).has_value();
}

}  // namespace morvane::updater
