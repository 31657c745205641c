#pragma once
// Starting the installed game.

#include <filesystem>

#include "engine/release/manifest.hpp"
#include "foundation/error.hpp"
#include "launcher/events.hpp"
#include "launcher/install_folder.hpp"
#include "launcher/launcher_state.hpp"
#include "platform/file_ops.hpp"

namespace morvane::game {

/// How the game starts when the installed state names no way.
updater::LaunchSpec default_launch_spec();

/// Starts the game the installed state of `install_dir` names and returns
/// as soon as its process exists; a watcher reports its end. Checks, in
/// this order: installed (`not-installed`), no unfinished installation
/// (`incomplete-install`), a safe executable path (`invalid-path`), the
/// executable is a file (`launch-failed` "{executable} is missing. Run
/// Repair in Settings."), a safe working folder (`invalid-path`), and the
/// process starts (`launch-failed` with the system's text). Raises the
/// running-game count and emits launcher://game-started. The executable is
/// given its execute permission first: downloaded files carry none. Files
/// are read through operations from `file_ops` confined to the folder.
Result<void> launch_installed_game(platform::FileOpsFactory& file_ops, const std::filesystem::path& install_dir,
                                   LauncherState& state, EventSink& events);

/// The launch_game command: refuses with `busy` while a check, update or
/// repair runs (the flag is only read), resolves the install folder and
/// goes on as launch_installed_game.
Result<void> launch_game(LauncherState& state, EventSink& events, const updater::InstallFolder& install_folder,
                         platform::FileOpsFactory& file_ops);

}  // namespace morvane::game
