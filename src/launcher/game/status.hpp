#pragma once
// What the page shows about the game folder: whether a release is
// installed and whole, which one, and how many programs run from it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/error.hpp"
#include "foundation/json.hpp"
#include "foundation/task_pool.hpp"
#include "launcher/install_folder.hpp"
#include "platform/file_ops.hpp"

namespace morvane::game {

struct GameStatus {
  bool installed = false;
  /// False while the marker of an unfinished installation exists; reported
  /// for every folder, installed or not.
  bool complete = true;
  std::optional<std::string> game_version;  ///< absent when not installed
  std::optional<std::string> manifest_id;   ///< absent when not installed
  std::optional<std::string> channel;       ///< absent when not installed
  std::string install_dir;
  std::uint64_t running_clients = 0;

  friend bool operator==(const GameStatus&, const GameStatus&) = default;
};

/// The page's form: installed, complete, gameVersion, manifestId, channel,
/// installDir, runningClients, in this order; absent texts are null.
Json to_json(const GameStatus& status);

/// The status of one folder, read through `files` (confined to it) and
/// the process list: blocking. Never fails: an unreadable installed state
/// counts as not installed.
GameStatus read_game_status(platform::FileOps& files, const std::filesystem::path& install_dir);

/// The status of the resolved install folder, worked out on `blocking`
/// through operations from `file_ops`. Errors: those of resolving the
/// folder; `other` "status task failed: ..." when the job itself ends
/// abnormally.
Result<GameStatus> get_game_status(const updater::InstallFolder& install_folder, platform::FileOpsFactory& file_ops,
                                   TaskPool& blocking);

}  // namespace morvane::game
