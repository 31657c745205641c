#pragma once
// The conductor of the update machinery: the three long operations (check,
// update, repair) with their phases, refusals and check points, around the
// release resolution, planner, downloader and installer.
//
// Each operation first takes the busy flag of LauncherState; when another
// operation holds it the answer is busy and nothing else happens. Whatever
// way an operation ends afterwards, the flag is free again by the time it
// answers. Operations block their calling thread (a command worker, never
// the GUI thread) and move file work to the blocking pool.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "engine/download/downloader.hpp"
#include "engine/plan/plan.hpp"
#include "foundation/error.hpp"
#include "foundation/json.hpp"
#include "foundation/log_targets.hpp"
#include "foundation/task_pool.hpp"
#include "launcher/config.hpp"
#include "launcher/events.hpp"
#include "launcher/launcher_state.hpp"
#include "net/http_client.hpp"
#include "platform/file_ops.hpp"

namespace morvane::updater {


/// What an operation takes from the world around it, all of it handed in
/// by the program (or the test) that registers the commands.
struct OperationEnvironment {
  /// The endpoint set.
  config::EndpointConfig endpoints;
  /// Documents (release pointer, manifest) and game files are fetched with
  /// these.
  net::HttpClients clients;
  /// The game folder, asked again for each operation (the player may move
  /// it between two).
  std::function<Result<std::filesystem::path>()> install_dir;
  /// Download limit in bytes per second, read once per download batch.
  std::function<std::uint64_t()> bandwidth_limit;
  /// Every file operation on the game folder comes from here, confined to
  /// the folder.
  platform::FileOpsFactory& file_ops;
  /// Where file work runs (hashing, downloads' file work, installing,
  /// recording).
  TaskPool& blocking;
  /// Transfer settings of the download batch. Concurrency, the limit, the
  /// client, the file operations and the pool are set by the operation.
  DownloadOptions download = {};
};

/// The answer of update_game and repair_game.
struct UpdateOutcome {
  std::string game_version;
  std::string manifest_id;
  std::uint64_t updated_files = 0;
  std::uint64_t deleted_files = 0;

  friend bool operator==(const UpdateOutcome&, const UpdateOutcome&) = default;
};

/// {"gameVersion", "manifestId", "updatedFiles", "deletedFiles"}.
Json update_outcome_json(const UpdateOutcome& outcome);

/// Learns whether the installation is current. Answers the PlanSummary
/// (see plan_summary_json): from latest.json and file metadata alone when
/// the installation matches the announced release, else from a plan. When the files already
/// match a release that is not (or not completely) recorded, records it.
/// Phases: checking, then ready (up to date) or planning and ready / idle.
/// A failure (other than busy) logs "update check failed: {error}" and
/// announces nothing more.
Result<PlanSummary> check_for_game_update(LauncherState& state, ProgressSink& sink,
                                          const OperationEnvironment& environment);

/// Brings the installation to the current release: resolve, plan,
/// download into staging, install and record all-or-nothing (a record that
/// cannot be written rolls the files back). Refuses with
/// game-running while a game client runs from the install folder (before
/// resolving and again before installing) and with disk-space when the
/// remaining downloads and the margin do not fit. A cancel request is
/// honoured up to the moment installing starts; staged and partial files
/// survive every failure so that the next run continues from them.
Result<UpdateOutcome> update_game(LauncherState& state, ProgressSink& sink, const OperationEnvironment& environment);

/// The same operation distrusting the records: every file is hashed and
/// unknown files in modules, mods and data are removed; the phase before
/// planning is "repairing".
Result<UpdateOutcome> repair_game(LauncherState& state, ProgressSink& sink, const OperationEnvironment& environment);

}  // namespace morvane::updater
