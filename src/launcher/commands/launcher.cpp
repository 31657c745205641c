/*
 * Finds, installs and starts a newer launcher in separate commands that hand over through
 * LauncherState. A check stores the release it found as pending, an install reads that release and
 * records the replaced executable as restart target, and a restart starts that target and asks the
 * host to exit. An install without a pending release fails, while a restart without an install
 * starts the running executable again. The options and the install lock are shared by the handlers
 * that need them.
 */
#include "launcher/commands/launcher.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "foundation/log.hpp"
#include "launcher/config.hpp"
#include "launcher/selfupdate/accepted_descriptor.hpp"
#include "launcher/selfupdate/check.hpp"
#include "launcher/selfupdate/install.hpp"
#include "launcher/selfupdate/restart.hpp"
#include "platform/platform.hpp"

namespace morvane::commands {

namespace {

// What the launcher commands share: their options, and the lock that keeps
// installs one at a time (two at once would write the same new file and
// race over the swap; the second waits, then does its own whole install).
struct LauncherCommands {
  LauncherCommandOptions options;
  std::mutex installing;
};

Result<Json> check_launcher_update(CommandContext& context, const LauncherCommandOptions& options) {
  const auto keys = signing::TrustedKeys::from_texts(options.endpoints.release_keys);
  auto found = selfupdate::find_launcher_update(*options.clients.documents, options.descriptor_url(),
                                                {.keys = keys,
                                                 .program = options.endpoints.program,
                                                 .record = options.descriptor_record,
                                                 .file_ops = options.file_ops});
  // A failed check returns before the state is touched, so a release found by an earlier check
  // stays pending.
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) {
    // Forgets an earlier find, so that a later install cannot pick up a release this check no
    // longer offers.
    context.state.set_pending_launcher_update(nullptr);
    return Json(nullptr);
  }
  // Shared and const because an install may still be reading the release when another check
  // replaces the pending one; its own pointer keeps the old one alive.
  auto release = std::make_shared<const selfupdate::LauncherRelease>(std::move(**found));
  context.state.set_pending_launcher_update(release);
  log::info(log::target::kLauncherCommands, "launcher update available: {}", release->version.to_string());
  return selfupdate::release_summary(*release);
}

// Release and path are read before the lock is taken, so an install that had to wait goes on with
// what it saw on entry.
Result<void> install_pending(CommandContext& context, LauncherCommands& commands) {
  const LauncherCommandOptions& options = commands.options;
  const auto release = context.state.pending_launcher_update();
  if (!release) return std::unexpected(LauncherError::self_update("no launcher update was found"));
  auto executable = options.executable_path();
  if (!executable) {
    return std::unexpected(
        LauncherError::self_update("cannot locate the launcher: " + describe_error(executable.error())));
  }
  std::lock_guard one_at_a_time(commands.installing);
  if (auto installed = selfupdate::install_launcher_update(*options.clients.downloads, options.file_ops, *release,
                                                           *executable, context.events);
      !installed) {
    return installed;
  }
  // Set after success alone and still under the lock; a failed install leaves the former target as
  // it was.
  context.state.set_restart_target(*executable);
  return {};
}

// Logs here, in one place, whichever step of install_pending() failed.
Result<Json> install_launcher_update(CommandContext& context, LauncherCommands& commands) {
  if (auto installed = install_pending(context, commands); !installed) {
    log::error(log::target::kLauncherCommands, "launcher update failed: {}", installed.error().message());
    return std::unexpected(std::move(installed.error()));
  }
  return Json(nullptr);
}

Result<Json> restart_launcher(CommandContext& context, const LauncherCommandOptions& options) {
  auto program = context.state.restart_target();
  if (!program) {
    // Without a path `program` stays empty, and start_new_launcher() has to deal with that.
    if (auto executable = options.executable_path()) program = std::move(*executable);
  }
  if (auto started = selfupdate::start_new_launcher(program); !started) return std::unexpected(started.error());
  // Exit is requested after the new process has started; if the start fails, this launcher keeps
  // running and the page gets the error.
  context.request_exit(0);
  return Json(nullptr);
}

}  // namespace

// The URL is captured by value and the executable path is asked for at each call, so neither
// function refers back to `endpoints`. The factory stays a reference and must outlive the options.
LauncherCommandOptions LauncherCommandOptions::for_this_process(const config::EndpointConfig& endpoints,
                                                                net::HttpClients clients,
                                                                platform::FileOpsFactory& file_ops) {
  return {
      .endpoints = endpoints,
      .clients = std::move(clients),
      .file_ops = file_ops,
      .descriptor_record = selfupdate::accepted_descriptor_file(endpoints.program),
      .descriptor_url = [url = endpoints.launcher_update_url] { return url; },
      .executable_path = [] { return platform::executable_path(); },
  };
}

void register_launcher_commands(Router& router, LauncherCommandOptions options) {
  // One shared object gives the handlers the same mutex and lives as long as any of them. It is
  // built in place because a mutex can be neither copied nor moved.
  auto shared = std::make_shared<LauncherCommands>(std::move(options));
  router.add("get_launcher_config",
             [shared](CommandContext&) -> Result<Json> { return config::launcher_config(shared->options.endpoints); });
  router.add("check_launcher_update",
             [shared](CommandContext& context) { return check_launcher_update(context, shared->options); });
  router.add("install_launcher_update",
             [shared](CommandContext& context) { return install_launcher_update(context, *shared); });
  router.add("restart_launcher",
             [shared](CommandContext& context) { return restart_launcher(context, shared->options); });
  router.add("quit_launcher", [](CommandContext& context) -> Result<Json> {
    context.request_exit(0);
    return Json(nullptr);
  });
}

}  // namespace morvane::commands
