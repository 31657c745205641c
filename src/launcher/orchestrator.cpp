#include "launcher/orchestrator.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "engine/install/disk_space.hpp"
#include "engine/install/installed_state.hpp"
#include "engine/install/installer.hpp"
#include "engine/install/staging.hpp"
#include "engine/plan/planner.hpp"
#include "engine/release/resolve.hpp"
#include "foundation/log.hpp"
#include "foundation/task_pool.hpp"
#include "launcher/running_clients.hpp"
#include "platform/file_ops.hpp"

namespace morvane::updater {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kConcurrentDownloads = 6;

/// The file operations of one operation on the game folder: the
/// environment's, or its own confined to the folder.
class GameFiles {
 public:
  GameFiles(const OperationEnvironment& environment, const fs::path& install_dir)
      : own_(environment.files != nullptr ? nullptr : platform::confined_file_ops(install_dir)),
        files_(environment.files != nullptr ? *environment.files : *own_) {}

  platform::FileOps& ops() const { return files_; }

 private:
  std::unique_ptr<platform::FileOps> own_;
  platform::FileOps& files_;
};

Result<void> refuse_while_game_runs(platform::FileOps& files, const fs::path& install_dir) {
  const auto clients = running_clients(files, install_dir);
  if (!clients.empty()) return std::unexpected(LauncherError::game_running(clients.size()));
  return {};
}

Result<void> record_on_blocking_pool(platform::FileOps& files, const fs::path& install_dir,
                                     const ResolvedRelease& release, std::optional<std::uint64_t> release_sequence) {
  auto task = blocking_pool().submit([&files, &install_dir, &release, release_sequence]() -> Result<void> {
    return record_state(files, install_dir, release.manifest, release_sequence);
  });
  return join_task(task, "state task");
}

// Work whose failure changes nothing for the operation: its outcome, even
// an abnormal end of the task, is only waited for.
template <class Work>
void run_ignoring_failure(Work work) {
  try {
    blocking_pool().submit(std::move(work)).get();
  } catch (...) {
  }
}

ReleaseSource release_source(const config::EndpointConfig& endpoints) {
  return {.latest_url = endpoints.latest_url,
          .manifest_url = endpoints.manifest_url,
          .release_keys = endpoints.release_keys};
}

bool nothing_to_do(const UpdatePlan& plan) { return plan.items.empty() && plan.deletes.empty(); }

const InstalledState* pointer_to(const std::optional<InstalledState>& installed) {
  return installed ? &*installed : nullptr;
}

// The answer of a check that found the installation current without a plan.
Json current_summary(const std::optional<InstalledState>& installed, const CurrentRelease& current) {
  UpdatePlan nothing;
  if (installed) {
    nothing.manifest_id = installed->manifest_id;
    nothing.game_version = installed->game_version;
    nothing.channel = installed->channel;
  } else {
    nothing.manifest_id = current.latest.manifest_id;
  }
  return plan_summary(nothing);
}

Result<Json> run_check(LauncherState& state, ProgressSink& sink, const OperationEnvironment& environment) {
  sink.phase("checking");
  auto install_dir = environment.install_dir();
  if (!install_dir) return std::unexpected(std::move(install_dir.error()));
  const GameFiles game_files(environment, *install_dir);
  platform::FileOps& files = game_files.ops();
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
  const auto installed = load_state(files, *install_dir);

  const ReleaseSource source = release_source(environment.endpoints);
  auto resolution = resolve_release(
      {source, *environment.clients.documents, *install_dir, pointer_to(installed), state.cached_release(), true, &files});
  if (!resolution) return std::unexpected(std::move(resolution.error()));
  if (const auto* current = std::get_if<CurrentRelease>(&resolution->outcome)) {
    sink.phase("ready");
    return current_summary(installed, *current);
  }

  const ReleaseRef release = std::get<ReleaseRef>(resolution->outcome);
  state.set_cached_release(release);
  sink.phase("planning");
  const auto cancel = state.cancel_flag();
  auto plan = plan_update({*install_dir, *release, pointer_to(installed), false, *cancel, sink, nullptr, &files});
  if (!plan) return std::unexpected(std::move(plan.error()));

  const bool up_to_date = nothing_to_do(*plan);
  // Files that already match a release the state does not name, or an
  // installation that stopped after its files were in place: finish the
  // record so that the folder reads as installed and complete.
  if (up_to_date &&
      (!installed || installed->manifest_id != release->manifest_id || applying_marker_present(files, *install_dir))) {
    if (auto recorded = record_on_blocking_pool(files, *install_dir, *release, resolution->release_sequence);
        !recorded) {
      return std::unexpected(std::move(recorded.error()));
    }
    clear_applying(files, *install_dir);
  }
  sink.phase(up_to_date ? "ready" : "idle");
  return plan_summary(*plan);
}

// Applies the plan between the applying marker and the end of the marker.
// The state is recorded before the installation lets go of its backup, so
// a record that fails rolls the files back too: the folder then holds the
// old release under its old record. The marker stays whenever the folder
// may hold a mix of old and new files.
Result<InstallResult> install_and_record(platform::FileOps& files, const fs::path& install_dir,
                                         const ResolvedRelease& release, std::optional<std::uint64_t> release_sequence,
                                         const UpdatePlan& plan) {
  if (auto marked = mark_applying(files, install_dir, release.manifest_id); !marked) {
    return std::unexpected(std::move(marked.error()));
  }
  bool reported = false;
  auto task = blocking_pool().submit([&files, &install_dir, &release, release_sequence, &plan, &reported] {
    auto result = install_plan(install_dir, plan, files,
                               [&] { return record_state(files, install_dir, release.manifest, release_sequence); });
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
                                 bool repair) {
  auto install_dir = environment.install_dir();
  if (!install_dir) return std::unexpected(std::move(install_dir.error()));
  // Every file operation below is confined to the install folder (unless
  // the environment brings its own).
  const GameFiles game_files(environment, *install_dir);
  platform::FileOps& files = game_files.ops();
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

  sink.phase("checking");
  const auto installed = load_state(files, *install_dir);
  const ReleaseSource source = release_source(environment.endpoints);
  auto resolution = resolve_release(
      {source, *environment.clients.documents, *install_dir, pointer_to(installed), state.cached_release(), false, &files});
  if (!resolution) return std::unexpected(std::move(resolution.error()));
  const ReleaseRef* resolved = std::get_if<ReleaseRef>(&resolution->outcome);
  if (!resolved || !*resolved) return std::unexpected(LauncherError::other("release resolution gave no release"));
  const ReleaseRef release = *resolved;
  state.set_cached_release(release);

  sink.phase(repair ? "repairing" : "planning");
  const auto cancel = state.cancel_flag();
  auto plan = plan_update({*install_dir, *release, pointer_to(installed), repair, *cancel, sink, nullptr, &files});
  if (!plan) return std::unexpected(std::move(plan.error()));

  if (nothing_to_do(*plan)) {
    if (auto recorded = record_on_blocking_pool(files, *install_dir, *release, resolution->release_sequence);
        !recorded) {
      return std::unexpected(std::move(recorded.error()));
    }
    clear_applying(files, *install_dir);
    sink.phase("ready");
    return UpdateOutcome{release->manifest.game_version, release->manifest_id, 0, 0};
  }

  const std::uint64_t bandwidth_limit = environment.bandwidth_limit();
  const InstallLayout layout(*install_dir);
  // The launcher's own folders are made real folders first.
  for (const fs::path& own : {layout.state_dir, layout.staging_dir}) {
    if (auto claimed = claim_own_folder(files, own); !claimed) return std::unexpected(std::move(claimed.error()));
  }
  // Runs even for a plan that only deletes: installing needs the margin.
  if (auto fits = check_disk_space_for(files, *install_dir, layout.staging_dir, *plan); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  run_ignoring_failure([&files, &staging = layout.staging_dir, keep = staging_names(layout.staging_dir, plan->items)] {
    prune_staging(files, staging, keep);
  });

  if (!plan->items.empty()) {
    sink.phase("downloading");
    DownloadOptions options = environment.download;
    options.concurrency = kConcurrentDownloads;
    options.bandwidth_limit = bandwidth_limit;
    options.files = &files;
    options.client = environment.clients.downloads.get();
    if (auto downloaded = download_all(plan->items, layout.staging_dir, options, sink, *cancel); !downloaded) {
      return std::unexpected(std::move(downloaded.error()));
    }
  }

  // The last point at which a cancel request counts: once installing has
  // been announced the installation runs to its end or its rollback.
  if (cancel->load()) return std::unexpected(LauncherError::cancelled());
  if (auto refused = refuse_while_game_runs(files, *install_dir); !refused) {
    return std::unexpected(std::move(refused.error()));
  }

  sink.phase("installing");
  auto result = install_and_record(files, *install_dir, *release, resolution->release_sequence, *plan);
  if (!result) return std::unexpected(std::move(result.error()));
  run_ignoring_failure([&files, &staging = layout.staging_dir] { remove_staging(files, staging); });
  log::info(log::target::kUpdater, "install complete: {} file(s) updated, {} deleted", result->files_updated,
            result->files_deleted);
  sink.phase("ready");
  return UpdateOutcome{release->manifest.game_version, release->manifest_id, result->files_updated,
                       result->files_deleted};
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
                                       const OperationEnvironment& environment, bool repair) {
  auto operation = state.try_begin_operation();
  if (!operation) return std::unexpected(LauncherError::busy());
  auto result = contain<UpdateOutcome>([&] { return run_update(state, sink, environment, repair); });
  if (result) {
    log::info(log::target::kUpdaterCommands, "{} finished: {} updated, {} deleted", repair ? "repair" : "update",
              result->updated_files, result->deleted_files);
  } else if (result.error().kind() == LauncherError::Kind::Cancelled) {
    log::info(log::target::kUpdaterCommands, "operation cancelled by the player");
  } else {
    log::error(log::target::kUpdaterCommands, "update failed: {}", result.error().message());
  }
  return result;
}

}  // namespace

Json update_outcome_json(const UpdateOutcome& outcome) {
  Json json = Json::object();
  json["gameVersion"] = outcome.game_version;
  json["manifestId"] = outcome.manifest_id;
  json["updatedFiles"] = outcome.updated_files;
  json["deletedFiles"] = outcome.deleted_files;
  return json;
}

Result<Json> check_for_game_update(LauncherState& state, ProgressSink& sink, const OperationEnvironment& environment) {
  auto operation = state.try_begin_operation();
  if (!operation) return std::unexpected(LauncherError::busy());
  auto result = contain<Json>([&] { return run_check(state, sink, environment); });
  if (!result) log::warn(log::target::kUpdaterCommands, "update check failed: {}", result.error().message());
  return result;
}

Result<UpdateOutcome> update_game(LauncherState& state, ProgressSink& sink, const OperationEnvironment& environment) {
  return update_or_repair(state, sink, environment, false);
}

Result<UpdateOutcome> repair_game(LauncherState& state, ProgressSink& sink, const OperationEnvironment& environment) {
  return update_or_repair(state, sink, environment, true);
}

}  // namespace morvane::updater
