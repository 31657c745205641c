#pragma once
// Commands about the launcher itself: its configuration, and finding,
// installing and starting a newer build of it.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "launcher/commands/router.hpp"
#include "launcher/config.hpp"
#include "net/http_client.hpp"
#include "platform/file_ops.hpp"

namespace morvane::commands {

/// Where the launcher commands get what the process would otherwise tell
/// them; the defaults are the running process's own answers.
struct LauncherCommandOptions {
  /// What get_launcher_config reports.
  config::EndpointConfig endpoints;
  /// The descriptor is fetched with `documents`, a launcher build with
  /// `downloads`.
  net::HttpClients clients;
  /// An install writes through operations from here, and so does the
  /// record of accepted descriptors.
  platform::FileOpsFactory& file_ops;
  /// Where the highest accepted sequence of a signed descriptor is kept;
  /// absent: nowhere.
  std::optional<std::filesystem::path> descriptor_record = std::nullopt;
  /// The launcher release descriptor URL; absent when self-update is off.
  std::function<std::optional<std::string>()> descriptor_url;
  /// The running executable, which an install replaces and a restart
  /// starts when no install happened.
  std::function<std::expected<std::filesystem::path, std::error_code>()> executable_path;

  static LauncherCommandOptions for_this_process(const config::EndpointConfig& endpoints, net::HttpClients clients,
                                                 platform::FileOpsFactory& file_ops);
};

/// Registers `get_launcher_config`, `check_launcher_update`,
/// `install_launcher_update`, `restart_launcher` and `quit_launcher`.
/// None of them takes or checks the busy flag.
void register_launcher_commands(Router& router, LauncherCommandOptions options);

}  // namespace morvane::commands
