#pragma once
// Applies an update plan to the install folder as one all-or-nothing step:
// every old file is moved aside into the backup folder before its
// replacement is renamed into place, and the first failure puts everything
// back. Only a failure of that undo leaves a mixed installation, reported
// as rollback-failed and left for a repair.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "engine/plan/plan.hpp"
#include "foundation/error.hpp"
#include "platform/file_ops.hpp"

namespace morvane::updater {

struct InstallResult {
  std::uint64_t files_updated = 0;  ///< the plan's items
  std::uint64_t files_deleted = 0;  ///< delete entries that existed as files

  friend bool operator==(const InstallResult&, const InstallResult&) = default;
};

/// Renames every staged file of `plan` (see staged_path) into place and
/// removes the plan's deletions, backing up what it replaces or removes in
/// the backup folder of InstallLayout. The game files are never opened;
/// only renames and folder operations touch them.
///
/// On the first failure the journal is undone in reverse order; the result
/// is then the failure itself (permission-denied, file-locked,
/// install-failed) or install-failed carrying its message, or
/// rollback-failed when an undo action failed too. The backup folder is
/// removed after success and kept after a failure (the next run clears it).
///
/// Every file operation goes through `ops`, confined to the install folder:
/// a link planted in the
/// game folder is moved as an entry or makes the installation fail, and is
/// never followed.
///
/// `record`, when given, runs once every file is in place and before the
/// backup is discarded, the point after which the installation can no
/// longer be undone: its failure rolls the installation back like any
/// other, so that what it records (the installed state) always describes
/// the files on disk.
///
/// Sequential and blocking: run it as one task on the blocking pool, with
/// the applying marker set and the game not running.
Result<InstallResult> install_plan(const std::filesystem::path& install_dir, const UpdatePlan& plan,
                                   platform::FileOps& ops, const std::function<Result<void>()>& record = {});

}  // namespace morvane::updater
