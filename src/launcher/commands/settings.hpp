#pragma once
// Commands about the player's settings.

#include <memory>

#include "launcher/commands/router.hpp"
#include "launcher/install_folder.hpp"
#include "launcher/settings.hpp"
#include "platform/file_ops.hpp"

namespace morvane::commands {

/// Registers `set_install_directory` (argument `path`: the folder the player
/// picked). It refuses while a check, update or repair runs, accepts only an
/// absolute path, puts the game in a "Brenik Morvane" folder inside a picked
/// folder that already holds other things, creates the folder, proves it is
/// writable and saves it as `installDir`. Answers the folder now in use.
/// Game files in the previous folder are left where they are.
/// Registers `open_install_directory` too: creates the install folder when
/// missing and shows it in the file browser; null on success.
/// The folder is saved in `settings` (null: the local data folder is
/// unknown, and saving fails saying so). Folders are made and probed through
/// operations from `file_ops`, which must outlive the router.
void register_settings_commands(Router& router, std::shared_ptr<SettingsStore> settings,
                                updater::InstallFolder install_folder, platform::FileOpsFactory& file_ops);

}  // namespace morvane::commands
