/*
 * Starts the installed game. launch_game turns the call away while the busy flag is held and
 * resolves the folder; launch_installed_game then reads the installed state, checks the paths it
 * names and spawns the process. A failed check returns before anything is started or counted. Once
 * the process exists, the count goes up, the start is announced and the child goes to a watcher.
 */
#include "launcher/game/launch.hpp"

#include <chrono>
#include <utility>

#include "engine/install/install_guards.hpp"
#include "engine/install/installed_state_reader.hpp"
#include "engine/plan/verifier.hpp"
#include "foundation/log.hpp"
#include "launcher/game/watcher.hpp"
#include "launcher/install_folder.hpp"
#include "platform/file_ops.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"

namespace morvane::game {

namespace fs = std::filesystem;

// The "." stands for the install folder itself and is tested for below; the argument list is
// empty.
updater::LaunchSpec default_launch_spec() { return updater::LaunchSpec{"BrenikMorvane.exe", ".", {}}; }

Result<void> launch_installed_game(platform::FileOpsFactory& file_ops, const fs::path& install_dir,
                                   LauncherState& state, EventSink& events) {
  const auto files = file_ops.confined_to(install_dir);
  auto installed = updater::load_state(*files, install_dir);
  if (!installed) return std::unexpected(LauncherError::not_installed());
  if (updater::applying_marker_present(*files, install_dir)) {
    return std::unexpected(LauncherError::incomplete_install());
  }

  // The default replaces the whole spec, not single members: a launch entry in the installed state
  // is used as it stands.
  const updater::LaunchSpec spec = installed->launch.value_or(default_launch_spec());
  auto relative = updater::safe_relative_path(spec.executable);
  if (!relative) return std::unexpected(std::move(relative.error()));
  const fs::path executable = install_dir / *relative;
  auto metadata = files->lookup_metadata(executable);
  // A failed lookup and a folder at that path are both reported as a missing executable.
  if (!metadata || metadata->type != platform::FileMetadata::Type::File) {
    return std::unexpected(LauncherError::launch_failed(spec.executable + " is missing. Run Repair in Settings."));
  }

  fs::path working_dir = install_dir;
  // "." keeps the install folder and skips the path check. Another value must pass the same check
  // as the executable: "bin" gives install_dir/bin.
  if (spec.working_directory != ".") {
    auto relative_dir = updater::safe_relative_path(spec.working_directory);
    if (!relative_dir) return std::unexpected(std::move(relative_dir.error()));
    working_dir /= *relative_dir;
  }

  log::info(log::target::kGameProcess, "launching {} (cwd {})", platform::path_to_utf8(executable),
            platform::path_to_utf8(working_dir));
  if (auto allowed = files->make_executable(executable); !allowed) {
    // Not fatal by itself: the file may be runnable anyway, and if it is
    // not, starting it fails with the system's own explanation.
    log::warn(log::target::kGameProcess, "cannot mark {} executable: {}", platform::path_to_utf8(executable),
              describe_error(allowed.error()));
  }

  auto child = platform::spawn_process({executable, spec.arguments, working_dir});
  if (!child) return std::unexpected(LauncherError::launch_failed(describe_error(child.error())));

  const auto started = std::chrono::steady_clock::now();
  auto running = state.running_games();
  // fetch_add answers the count before the addition, hence the second + 1: with one game already
  // running it answers 1 and the event says 2.
  const std::uint64_t now_running = running->fetch_add(1) + 1;
  events.emit(events::kGameStarted, events::game_started_payload(now_running));
  // Comes last because the watcher may report the exit at once: counting or announcing the start
  // after it could put the exit first.
  watch_game(std::move(*child), std::move(running), events, started);
  return {};
}

Result<void> launch_game(LauncherState& state, EventSink& events, const updater::InstallFolder& install_folder,
                         platform::FileOpsFactory& file_ops) {
  if (state.is_busy()) return std::unexpected(LauncherError::busy());
  auto install_dir = install_folder();
  if (!install_dir) return std::unexpected(std::move(install_dir.error()));
  return launch_installed_game(file_ops, *install_dir, state, events);
}

}  // namespace morvane::game
