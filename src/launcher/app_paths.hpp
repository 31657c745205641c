#pragma once
// The launcher's per-user folders. Both are absent when the platform cannot
// name the user's local application-data folder.

#include <filesystem>
#include <optional>

namespace morvane {

/// The user's local application-data folder followed by the application
/// identifier. Not created here.
std::optional<std::filesystem::path> app_data_dir();

/// The folder that holds the log files ("logs" inside app_data_dir()). Not
/// created here; the log facility creates it when it opens the file.
std::optional<std::filesystem::path> logs_dir();

}  // namespace morvane
