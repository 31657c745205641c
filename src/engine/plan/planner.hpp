#pragma once
// The update planner: decides from a validated release, the install folder
// and what was recorded there which files must be downloaded (and why) and
// which must be deleted. It changes nothing on disk.

#include <atomic>
#include <filesystem>
#include <functional>

#include "engine/install/installed_state.hpp"
#include "engine/plan/plan.hpp"
#include "engine/progress.hpp"
#include "engine/release/manifest.hpp"
#include "foundation/error.hpp"
#include "foundation/task_pool.hpp"
#include "platform/file_ops.hpp"

namespace morvane::updater {

/// Everything one planning reads. Borrowed: each referent must outlive the
/// call (and only the call: nothing is kept or left running afterwards).
struct PlanInputs {
  std::filesystem::path install_dir;
  const ResolvedRelease& release;
  /// What the last installation recorded; nullptr when there is none.
  const InstalledState* installed = nullptr;
  /// Distrust the records, hash every file of the right size and sweep
  /// unknown files out of modules/, mods/ and data/.
  bool repair = false;
  /// The operation's cancel flag, read before each file of the scan and by
  /// every hash between chunks.
  const std::atomic<bool>& cancel;
  /// Receives only scan reports (checked, total).
  ProgressSink& progress;
  /// Every file operation of the planning.
  platform::FileOps& files;
  /// Where the hashes run.
  TaskPool& blocking;
  /// How a file's digest is read (see hash_file); null means hash_file.
  /// Tests put in one that fails.
  std::function<Result<std::string>(const std::filesystem::path&, const std::atomic<bool>& cancel,
                                    const std::atomic<bool>* stop)>
      hash = nullptr;
};

/// Plans an update or a repair.
///
/// A file whose size and last-write time equal its record, and whose
/// recorded digest equals the manifest's, is trusted without reading it
/// (outside repair); everything else is classified from metadata where
/// possible and hashed only when needed, at most four files at a time on
/// the blocking pool. The metadata pass runs on the calling thread, which
/// must therefore be a worker, never the GUI thread.
///
/// Errors: invalid-path for a manifest path the path rule refuses;
/// cancelled; the converted I/O error of a file that cannot be hashed;
/// other "background task failed: ..." when a hash task ends abnormally;
/// invalid-manifest / insecure-url for a file URL. On every error no hash
/// started by this call is still running when it returns.
Result<UpdatePlan> plan_update(const PlanInputs& inputs);

}  // namespace morvane::updater
