#pragma once
// Every log target, named once. The targets are part of the log format:
// players send their log files and tools filter the lines by target, so
// none changes by accident.

#include <string_view>

namespace morvane::log::target {

inline constexpr std::string_view kRoot = "morvane_launcher_lib";
inline constexpr std::string_view kBridge = "morvane_launcher_lib::bridge";
inline constexpr std::string_view kShell = "morvane_launcher_lib::shell";
inline constexpr std::string_view kSettings = "morvane_launcher_lib::settings";
inline constexpr std::string_view kSelfUpdate = "morvane_launcher_lib::selfupdate";
inline constexpr std::string_view kSigning = "morvane_launcher_lib::signing";
inline constexpr std::string_view kGameProcess = "morvane_launcher_lib::game::process";
inline constexpr std::string_view kUpdater = "morvane_launcher_lib::updater";
inline constexpr std::string_view kUpdaterState = "morvane_launcher_lib::updater::state";
inline constexpr std::string_view kInstaller = "morvane_launcher_lib::updater::installer";
inline constexpr std::string_view kManifest = "morvane_launcher_lib::updater::manifest";
inline constexpr std::string_view kDownloader = "morvane_launcher_lib::updater::downloader";
inline constexpr std::string_view kPlanner = "morvane_launcher_lib::updater::planner";
inline constexpr std::string_view kLauncherCommands = "morvane_launcher_lib::commands::launcher";
inline constexpr std::string_view kSettingsCommands = "morvane_launcher_lib::commands::settings";
inline constexpr std::string_view kUpdaterCommands = "morvane_launcher_lib::commands::updater";

}  // namespace morvane::log::target
