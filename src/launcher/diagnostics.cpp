/*
 * Opens launcher folders on the player's desktop. The two named entry points first turn an unknown
 * folder into an error, then share show_folder, which creates the folder before opening it so that
 * the desktop handler has something to show.
 */
#include "launcher/diagnostics.hpp"

#include "platform/file_ops.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"

namespace morvane::diagnostics {

Result<void> show_folder(platform::FileOpsFactory& file_ops, const std::filesystem::path& folder) {
  if (auto created = file_ops.confined_to(folder)->create_directories(folder); !created) {
    return std::unexpected(LauncherError::from_file_error(created.error()));
  }
  // The handler reports plain text rather than a file error, hence the different conversion from
  // the step above.
  if (auto shown = platform::open_with_default_handler(platform::path_to_utf8(folder)); !shown) {
    return std::unexpected(LauncherError::other(std::move(shown.error())));
  }
  return {};
}

Result<void> open_logs_directory(platform::FileOpsFactory& file_ops,
                                 const std::optional<std::filesystem::path>& logs_folder) {
  if (!logs_folder) {
    return std::unexpected(LauncherError::other("no log dir: the local application-data folder is unknown"));
  }
  return show_folder(file_ops, *logs_folder);
}

Result<void> open_install_directory(platform::FileOpsFactory& file_ops,
                                    const Result<std::filesystem::path>& install_dir) {
  // The result is a const reference, so its error is copied and the caller's object stays intact.
  if (!install_dir) return std::unexpected(install_dir.error());
  return show_folder(file_ops, *install_dir);
}

}  // namespace morvane::diagnostics
