#pragma once
// What the commands work with besides the shared state: made once by the
// program that serves them (or by a test) and handed to every command, so
// that nothing reaches for a process-wide copy.

#include <memory>

#include "launcher/config.hpp"
#include "launcher/install_folder.hpp"
#include "launcher/settings.hpp"
#include "net/http_client.hpp"

namespace morvane::commands {

struct Services {
  config::EndpointConfig endpoints;
  net::HttpClients clients;
  /// The player's settings; null when the local data folder is unknown.
  std::shared_ptr<SettingsStore> settings;

  /// The running program's: its endpoints, its own two clients and the
  /// player's settings file. A client that cannot be built (libcurl
  /// unusable) ends the process: nothing could be fetched.
  static Services for_this_process(config::Program program);

  /// The game folder as the settings say at the time of each call.
  updater::InstallFolder install_folder() const;
  /// The download limit as the settings say at the time of each call.
  std::function<std::uint64_t()> bandwidth_limit() const;
};

}  // namespace morvane::commands
