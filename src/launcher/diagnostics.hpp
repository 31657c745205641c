#pragma once
// Showing the launcher's folders to the player.

#include <filesystem>
#include <optional>

#include "foundation/error.hpp"
#include "platform/file_ops.hpp"

namespace morvane::diagnostics {

/// Creates `folder` with its missing parents (file-system errors by the
/// general conversion) and shows it with the desktop's default handler
/// (`other` with the handler's text when that fails). The folder is made
/// through operations from `file_ops`, rooted at it.
Result<void> show_folder(platform::FileOpsFactory& file_ops, const std::filesystem::path& folder);

/// The same for the logs folder; `logs_folder` absent (the user's data
/// folder is unknown) is `other` "no log dir: ...".
Result<void> open_logs_directory(platform::FileOpsFactory& file_ops,
                                 const std::optional<std::filesystem::path>& logs_folder);

/// The install folder: its resolution's error, or the folder shown.
Result<void> open_install_directory(platform::FileOpsFactory& file_ops,
                                    const Result<std::filesystem::path>& install_dir);

}  // namespace morvane::diagnostics
