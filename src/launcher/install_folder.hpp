#pragma once
// Where the game is: the folder every game-related command works on.

#include <filesystem>
#include <functional>

#include "foundation/error.hpp"
#include "launcher/settings.hpp"
#include "platform/file_ops.hpp"

namespace morvane::updater {

/// The player's choice (`installDir` in `settings`), else the earlier
/// default folder when it holds an installation, else the default game
/// folder. Creates nothing; the store is never a reason to fail, only an
/// unknown local data folder is. `settings` is null when the local data
/// folder (and so the settings file) is unknown. The earlier folder is read
/// through operations from `file_ops`.
Result<std::filesystem::path> resolve_install_dir(const SettingsStore* settings, platform::FileOpsFactory& file_ops);

/// Gives the game folder, resolved anew at each call: the player may move
/// it between two commands.
using InstallFolder = std::function<Result<std::filesystem::path>()>;

}  // namespace morvane::updater
