/*
 * Launches the installed program and tells it which process to wait for. The successor's
 * finish_handover reads the id, so this process should exit soon after a success, or the successor
 * waits out its limit.
 */
#include "launcher/selfupdate/restart.hpp"

#include <string>

#include "launcher/selfupdate/handover.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"

namespace morvane::selfupdate {

Result<void> start_new_launcher(const std::optional<std::filesystem::path>& program) {
  if (!program) return std::unexpected(LauncherError::self_update("cannot locate the launcher"));
  platform::SpawnRequest request;
  request.program = *program;
  // Flag and id are separate arguments because wait_pid_argument takes the value from the element
  // after the flag.
  request.arguments = {std::string(kWaitPidArgument), std::to_string(platform::current_process_id())};
  auto child = platform::spawn_process(request);
  if (!child) {
    return std::unexpected(
        LauncherError::self_update("cannot start the new launcher: " + describe_error(child.error())));
  }
  return {};
}

}  // namespace morvane::selfupdate
