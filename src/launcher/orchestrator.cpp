#include "launcher/orchestrator.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/install/disk_space.hpp"
#include "engine/install/install_guards.hpp"
#include "engine/install/install_layout.hpp"
#include "engine/install/installed_state.hpp"
#include "engine/install/installed_state_reader.hpp"
#include "engine/install/installed_state_recorder.hpp"
#include "engine/install/installer.hpp"
#include "engine/install/linked_folder.hpp"
#include "engine/install/staging.hpp"
#include "engine/plan/planner.hpp"
#include "engine/release/resolve.hpp"
#include "foundation/log.hpp"
#include "foundation/task_pool.hpp"
#include "launcher/running_clients.hpp"
#include "platform/file_ops.hpp"
#include "platform/platform.hpp"

namespace morvane::updater {

namespace {

namespace fs = std::filesystem;
using contract::Phase;

constexpr std::size_t kConcurrentDownloads = 6;

Result<void> refuse_while_game_runs(platform::FileOps& files, const fs::path& install_dir) {
  const auto clients = running_clients(files, install_dir);
  if (!clients.empty()) return std::unexpected(LauncherError::game_running(clients.size()));
  return {};
}

// The folder an operation works on, as the operation found it.
struct Folder {
  const fs::path& install_dir;
  platform::FileOps& files;
  const std::optional<InstalledState>& installed;
  TaskPool& blocking;
};

// Whether release resolution may answer "current" from latest.json and
// file metadata alone: only a check may; updates and repairs need a release.
enum class QuickCheck { Allowed, Skipped };

// How an operation plans: trusting the records, or distrusting them and
// sweeping unknown files (a repair).
enum class Planning { Update, Repair };

// Records `release` as installed in a folder whose files already match it,
// and clears the applying marker a run that stopped may have left.
Result<void> record_as_installed(const Folder& folder, const ResolvedRelease& release,
                                 const ReleaseSequences& release_sequences) {
  auto task = folder.blocking.submit([&folder, &release, &release_sequences]() -> Result<void> {
    return record_state(folder.files, folder.install_dir, release.manifest, release_sequences);
  });
  if (auto recorded = join_task(task, "state task"); !recorded) return recorded;
  clear_applying(folder.files, folder.install_dir);
  return {};
}

// Work whose failure changes nothing for the operation: it is waited for,
// and an abnormal end of the task (`what` names the work) only logged.
template <class Work>
void run_ignoring_failure(TaskPool& blocking, std::string_view what, Work work) {
  try {
    blocking.submit(std::move(work)).get();
  } catch (const std::exception& error) {
    log::warn(log::target::kUpdater, "{} ended abnormally: {}", what, error.what());
  } catch (...) {
    log::warn(log::target::kUpdater, "{} ended abnormally", what);
  }
}

ReleaseSource release_source(const config::EndpointConfig& endpoints) {
  return {.latest_url = endpoints.latest_url,
          .manifest_url = endpoints.manifest_url,
          .release_keys = endpoints.release_keys,
          .channel = endpoints.release_channel};
}

const InstalledState* pointer_to(const std::optional<InstalledState>& installed) {
  return installed ? &*installed : nullptr;
}

Result<Resolution> resolve_for(const Folder& folder, QuickCheck quick_check, LauncherState& state,
                               const OperationEnvironment& environment, const FileStamps* stamps = nullptr) {
  const ReleaseSource source = release_source(environment.endpoints);
  return resolve_release({.source = source,
                          .documents = *environment.clients.documents,
                          .install_dir = folder.install_dir,
                          .installed = pointer_to(folder.installed),
                          .cached = state.cached_release(),
                          .allow_quick_check = quick_check == QuickCheck::Allowed,
                          .files = folder.files,
                          .blocking = folder.blocking,
                          .stamps = stamps});
}

Result<UpdatePlan> plan_for(const Folder& folder, const ResolvedRelease& release, Planning planning,
                            const std::atomic<bool>& cancel, ProgressSink& sink) {
  return plan_update({.install_dir = folder.install_dir,
                      .release = release,
                      .installed = pointer_to(folder.installed),
                      .repair = planning == Planning::Repair,
                      .cancel = cancel,
                      .progress = sink,
                      .files = folder.files,
                      .blocking = folder.blocking});
}

// The answer of a check that found the installation current without a plan.
PlanSummary current_summary(const std::optional<InstalledState>& installed, const CurrentRelease& current) {
  if (!installed) {
    return {.manifest_id = current.latest.manifest_id, .game_version = "", .channel = "", .up_to_date = true};
  }
  return {.manifest_id = installed->manifest_id,
          .game_version = installed->game_version,
          .channel = installed->channel,
          .up_to_date = true};
}

Result<PlanSummary> run_check(LauncherState& state, ProgressSink& sink, const OperationEnvironment& environment) {
  sink.phase(Phase::Checking);
  auto install_dir = environment.install_dir();
  if (!install_dir) return std::unexpected(std::move(install_dir.error()));
  const auto confined = environment.file_ops.confined_to(*install_dir);
  platform::FileOps& files = *confined;
  // A check may finish the record of a folder: it holds the folder's lock
  // like an update. A folder that does not exist yet has nothing to record,
  // and one the player may not write (the lock cannot be made) can still
  // be checked.
  std::optional<platform::FileLock> lock;
  if (files.lookup_metadata(*install_dir)) {
    auto locked = lock_install_folder(files, *install_dir);
    if (locked) {
      lock.emplace(std::move(*locked));
    } else if (locked.error().kind() == LauncherError::Kind::Busy) {
      return std::unexpected(std::move(locked.error()));
    }
  }
  // Most checks end at the quick check, which needs only the records'
  // stamps: the records themselves are read once it has not passed.
  auto outline = load_state_outline(files, *install_dir);
  std::optional<InstalledState> installed;
  if (outline) installed = std::move(outline->state);
  const Folder folder{
      .install_dir = *install_dir, .files = files, .installed = installed, .blocking = environment.blocking};

  auto resolution = resolve_for(folder, QuickCheck::Allowed, state, environment, outline ? &outline->stamps : nullptr);
  if (!resolution) return std::unexpected(std::move(resolution.error()));
  if (const auto* current = std::get_if<CurrentRelease>(&resolution->outcome)) {
    sink.phase(Phase::Ready);
    return current_summary(installed, *current);
  }
  // Planning needs the records themselves.
  const bool records_left_out = outline && !outline->complete;
  outline.reset();
  if (records_left_out) installed = load_state(files, *install_dir);

  const ReleaseRef release = std::get<ReleaseRef>(resolution->outcome);
  state.set_cached_release(release);
  sink.phase(Phase::Planning);
  const auto cancel = state.cancel_flag();
  auto plan = plan_for(folder, *release, Planning::Update, *cancel, sink);
  if (!plan) return std::unexpected(std::move(plan.error()));

  const PlanSummary summary = summarize(*plan);
  // Files that already match a release the state does not name, or an
  // installation that stopped after its files were in place: finish the
  // record so that the folder reads as installed and complete.
  if (summary.up_to_date &&
      (!installed || installed->manifest_id != release->manifest_id || applying_marker_present(files, *install_dir))) {
    if (auto recorded = record_as_installed(folder, *release, resolution->release_sequences); !recorded) {
      return std::unexpected(std::move(recorded.error()));
    }
  }
  sink.phase(summary.up_to_date ? Phase::Ready : Phase::Idle);
  return summary;
}

// Applies the plan between the applying marker and the end of the marker.
// The state is recorded before the installation lets go of its backup, so
// a record that fails rolls the files back too: the folder then holds the
// old release under its old record. The marker stays whenever the folder
// may hold a mix of old and new files.
Result<InstallResult> install_and_record(TaskPool& blocking, platform::FileOps& files, const fs::path& install_dir,
                                         const ResolvedRelease& release, const ReleaseSequences& release_sequences,
                                         const UpdatePlan& plan) {
  if (auto marked = mark_applying(files, install_dir, release.manifest_id); !marked) {
    return std::unexpected(std::move(marked.error()));
  }
  bool reported = false;
  auto task = blocking.submit([&files, &install_dir, &release, &release_sequences, &plan, &reported] {
    auto result = install_plan(install_dir, plan, files,
                               [&] { return record_state(files, install_dir, release.manifest, release_sequences); });
    reported = true;
    return result;
  });
  auto installed = join_task(task, "install task");
  // A completed rollback left the game as it was; after a failed one, or a
  // task that ended without reporting, nobody knows.
  if (installed || (reported && installed.error().kind() != LauncherError::Kind::RollbackFailed)) {
    clear_applying(files, install_dir);
  }
  return installed;
}

Result<UpdateOutcome> run_update(LauncherState& state, ProgressSink& sink, const OperationEnvironment& environment,
                                 Planning planning) {
  auto install_dir = environment.install_dir();
  if (!install_dir) return std::unexpected(std::move(install_dir.error()));
  // Every file operation below is confined to the install folder.
  const auto confined = environment.file_ops.confined_to(*install_dir);
  platform::FileOps& files = *confined;
  if (auto created = files.create_directories(*install_dir); !created) {
    return std::unexpected(LauncherError::from_file_error(created.error()));
  }
  // Held to the end: another launcher process must not change the folder
  // meanwhile (its clean-up would remove this one's marker and staging).
  auto lock = lock_install_folder(files, *install_dir);
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (auto refused = refuse_while_game_runs(files, *install_dir); !refused) {
    return std::unexpected(std::move(refused.error()));
  }

  sink.phase(Phase::Checking);
  const auto installed = load_state(files, *install_dir);
  const Folder folder{
      .install_dir = *install_dir, .files = files, .installed = installed, .blocking = environment.blocking};
  auto resolution = resolve_for(folder, QuickCheck::Skipped, state, environment);
  if (!resolution) return std::unexpected(std::move(resolution.error()));
  const ReleaseRef* resolved = std::get_if<ReleaseRef>(&resolution->outcome);
  if (!resolved || !*resolved) return std::unexpected(LauncherError::other("release resolution gave no release"));
  const ReleaseRef release = *resolved;
  state.set_cached_release(release);

  sink.phase(planning == Planning::Repair ? Phase::Repairing : Phase::Planning);
  const auto cancel = state.cancel_flag();
  auto plan = plan_for(folder, *release, planning, *cancel, sink);
  platform::return_freed_memory();
  if (!plan) return std::unexpected(std::move(plan.error()));

  if (summarize(*plan).up_to_date) {
    if (auto recorded = record_as_installed(folder, *release, resolution->release_sequences); !recorded) {
      return std::unexpected(std::move(recorded.error()));
    }
    sink.phase(Phase::Ready);
    return UpdateOutcome{.game_version = release->manifest.game_version,
                         .manifest_id = release->manifest_id,
                         .updated_files = 0,
                         .deleted_files = 0};
  }

  const std::uint64_t bandwidth_limit = environment.bandwidth_limit();
  const InstallLayout layout(*install_dir);
  // The launcher's own folders are made real folders first.
  for (const fs::path& own : {layout.state_dir, layout.staging_dir}) {
    if (auto claimed = claim_own_folder(files, own); !claimed) return std::unexpected(std::move(claimed.error()));
  }
  // Before any byte is downloaded for a file that could never be placed.
  if (auto placeable = refuse_linked_folders(files, *install_dir, *plan); !placeable) {
    return std::unexpected(std::move(placeable.error()));
  }
  // Most updates find the staging folder empty: nothing in it is then
  // looked for file by file.
  bool staging_empty = false;
  run_ignoring_failure(environment.blocking, "pruning the staging folder",
                       [&files, &staging = layout.staging_dir, &items = plan->items, &staging_empty] {
                         staging_empty = prune_staging(files, staging, items);
                       });
  // Runs even for a plan that only deletes: installing needs the margin.
  const std::uint64_t already_staged =
      staging_empty ? 0 : bytes_already_staged(files, layout.staging_dir, plan->items);
  if (auto fits = check_disk_space_for(files, *install_dir, *plan, already_staged); !fits) {
    return std::unexpected(std::move(fits.error()));
  }

  if (!plan->items.empty()) {
    sink.phase(Phase::Downloading);
    DownloadOptions options = environment.download;
    options.concurrency = kConcurrentDownloads;
    options.bandwidth_limit = bandwidth_limit;
    options.staging_empty = staging_empty;
    options.files = &files;
    options.blocking = &environment.blocking;
    options.client = environment.clients.downloads.get();
    auto downloaded = download_all(plan->items, layout.staging_dir, options, sink, *cancel);
    platform::return_freed_memory();
    if (!downloaded) return std::unexpected(std::move(downloaded.error()));
  }

  // The last point at which a cancel request counts: once installing has
  // been announced the installation runs to its end or its rollback.
  if (cancel->load()) return std::unexpected(LauncherError::cancelled());
  if (auto refused = refuse_while_game_runs(files, *install_dir); !refused) {
    return std::unexpected(std::move(refused.error()));
  }

  sink.phase(Phase::Installing);
  auto result =
      install_and_record(environment.blocking, files, *install_dir, *release, resolution->release_sequences, *plan);
  if (!result) return std::unexpected(std::move(result.error()));
  run_ignoring_failure(environment.blocking, "removing the staging folder",
                       [&files, &staging = layout.staging_dir] { remove_staging(files, staging); });
  log::info(log::target::kUpdater, "install complete: {} file(s) updated, {} deleted", result->files_updated,
            result->files_deleted);
  sink.phase(Phase::Ready);
  return UpdateOutcome{.game_version = release->manifest.game_version,
                       .manifest_id = release->manifest_id,
                       .updated_files = result->files_updated,
                       .deleted_files = result->files_deleted};
}

// Nothing thrown inside an operation may leave it: a throw becomes other.
template <class T, class Body>
Result<T> contain(Body body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return std::unexpected(LauncherError::other(error.what()));
  } catch (...) {
    return std::unexpected(LauncherError::other("unknown error"));
  }
}

Result<UpdateOutcome> update_or_repair(LauncherState& state, ProgressSink& sink,
                                       const OperationEnvironment& environment, Planning planning) {
  auto operation = state.try_begin_operation();
  if (!operation) return std::unexpected(LauncherError::busy());
  auto result = contain<UpdateOutcome>([&] { return run_update(state, sink, environment, planning); });
  if (result) {
    log::info(log::target::kUpdaterCommands, "{} finished: {} updated, {} deleted",
              planning == Planning::Repair ? "repair" : "update", result->updated_files, result->deleted_files);
  } else if (result.error().kind() == LauncherError::Kind::Cancelled) {
    log::info(log::target::kUpdaterCommands, "operation cancelled by the player");
  } else {
    log::error(log::target::kUpdaterCommands, "update failed: {}", result.error().message());
  }
  return result;
}

}  // namespace

Json update_outcome_json(const UpdateOutcome& outcome) {
  return {{"gameVersion", outcome.game_version},
          {"manifestId", outcome.manifest_id},
          {"updatedFiles", outcome.updated_files},
          {"deletedFiles", outcome.deleted_files}};
}

Result<PlanSummary> check_for_game_update(LauncherState& state, ProgressSink& sink,
                                          const OperationEnvironment& environment) {
  auto operation = state.try_begin_operation();
  if (!operation) return std::unexpected(LauncherError::busy());
  auto result = contain<PlanSummary>([&] { return run_check(state, sink, environment); });
  if (!result) log::warn(log::target::kUpdaterCommands, "update check failed: {}", result.error().message());
  return result;
}

Result<UpdateOutcome> update_game(LauncherState& state, ProgressSink& sink, const OperationEnvironment& environment) {
  return update_or_repair(state, sink, environment, Planning::Update);
}

Result<UpdateOutcome> repair_game(LauncherState& state, ProgressSink& sink, const OperationEnvironment& environment) {
  return update_or_repair(state, sink, environment, Planning::Repair);
}

}  // namespace morvane::updater
