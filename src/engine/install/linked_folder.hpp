#pragma once
// A folder of the game that another program replaced by a link (to a folder
// on another drive, say). The launcher writes through no link, so no file
// can be placed below it; the player is told which folder it is and what
// to do, rather than a system error naming a file.

#include <filesystem>
#include <optional>
#include <string>

#include "engine/plan/plan.hpp"
#include "foundation/error.hpp"
#include "platform/file_ops.hpp"

namespace morvane::updater {

/// The first folder on the way to `relative_path` below `install_dir` that
/// is a link, as a "/"-separated path relative to the install folder;
/// absent when every folder on the way that exists is a real one.
std::optional<std::string> linked_folder_on_the_way(platform::FileOps& files, const std::filesystem::path& install_dir,
                                                    const std::filesystem::path& relative_path);

/// install-failed "{folder} is a link to another folder. The launcher does
/// not write through links: move the folder back, or choose the game folder
/// where it really is."
LauncherError linked_folder_error(const std::string& folder);

/// Refuses a plan whose files would have to be placed through a link, with
/// linked_folder_error for the first such folder: before anything is
/// downloaded for it. One metadata read per distinct folder.
Result<void> refuse_linked_folders(platform::FileOps& files, const std::filesystem::path& install_dir,
                                   const UpdatePlan& plan);

}  // namespace morvane::updater
