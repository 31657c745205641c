#pragma once
// What the commands work with besides the shared state: made once by the
// program that serves them (or by a test) and handed to every command, so
// that nothing reaches for a process-wide copy.

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/error.hpp"
#include "foundation/task_pool.hpp"
#include "launcher/config.hpp"
#include "launcher/install_folder.hpp"
#include "launcher/settings.hpp"
#include "net/http_client.hpp"
#include "platform/file_ops.hpp"

namespace morvane::commands {

struct Services {
  config::EndpointConfig endpoints;
  net::HttpClients clients;
  /// The player's settings; null when the local data folder is unknown.
  std::shared_ptr<SettingsStore> settings;
  /// Every file operation of every command comes from here.
  platform::FileOpsFactory& file_ops;
  /// Where commands and their file work run.
  Runtime& runtime;

  /// The running program's: its endpoints, its own two clients and the
  /// player's settings file, with the program's file operations and
  /// runtime, which must outlive the services. Fails when a client cannot
  /// be built (libcurl unusable): nothing could be fetched.
  static Result<Services> for_this_process(config::Program program, platform::FileOpsFactory& file_ops,
                                           Runtime& runtime);

  /// The game folder as the settings say at the time of each call.
  updater::InstallFolder install_folder() const;
  /// The download limit as the settings say at the time of each call.
  std::function<std::uint64_t()> bandwidth_limit() const;
};

}  // namespace morvane::commands
