#pragma once
// Fixtures for the tests that run real game processes: the stand-in game
// program (tests/fixtures/fake_game.cpp), its report, an installed state
// written straight to an install folder, and an event sink a test can wait
// on. Only for integration_tests, which knows where the stand-in game is.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/install/install_layout.hpp"
#include "engine/install/installed_state.hpp"
#include "engine/install/installed_state_writer.hpp"
#include "foundation/log.hpp"
#include "foundation/product.hpp"
#include "launcher/commands/game.hpp"
#include "launcher/commands/router.hpp"
#include "launcher/events.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/log_file_sink.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/test_services.hpp"

namespace morvane::testing {

/// Long enough for any healthy run on a loaded machine; only a broken
/// program takes this long.
inline constexpr std::chrono::seconds kGenerousBound{60};

inline std::filesystem::path fake_game_program() { return MORVANE_FAKE_GAME; }

/// Copies the stand-in game to `target`, creating the parent folders.
inline void copy_fake_game(const std::filesystem::path& target) {
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(fake_game_program(), target, std::filesystem::copy_options::overwrite_existing);
}

/// Waits until `path` exists (a child creates it), up to kGenerousBound.
inline bool wait_for_file(const std::filesystem::path& path) {
  const auto give_up = std::chrono::steady_clock::now() + kGenerousBound;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

/// What the stand-in game wrote with --report.
struct GameReport {
  std::string cwd;
  std::vector<std::string> args;
};

inline std::optional<GameReport> read_report(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) return std::nullopt;
  GameReport report;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("cwd=")) report.cwd = line.substr(4);
    if (line.starts_with("arg=")) report.args.push_back(line.substr(4));
  }
  return report;
}

/// The stand-in game running from `image` (copied there first) until the
/// object is destroyed, which lets it end and collects it.
class RunningGame {
 public:
  RunningGame(const std::filesystem::path& image, const std::filesystem::path& release_file)
      : release_file_(release_file) {
    copy_fake_game(image);
    auto child = platform::spawn_process({image, {"--wait-for", release_file.string()}, std::nullopt});
    if (!child) throw std::runtime_error("cannot start " + image.string() + ": " + child.error().message());
    child_.emplace(std::move(*child));
  }
  ~RunningGame() {
    write_file(release_file_, "go");
    (void)child_->wait();
  }
  RunningGame(const RunningGame&) = delete;
  RunningGame& operator=(const RunningGame&) = delete;

  std::uint32_t pid() const { return child_->pid(); }

 private:
  std::filesystem::path release_file_;
  std::optional<platform::ChildProcess> child_;
};

/// Writes an installed state for `install_dir` as an update would have
/// recorded it, with the given launch description.
inline void write_installed_state(const std::filesystem::path& install_dir, std::optional<updater::LaunchSpec> launch) {
  updater::InstalledState state;
  state.manifest_id = "m-42";
  state.game_version = "1.4.2";
  state.channel = "live";
  state.installed_at = 1700000000;
  state.launch = std::move(launch);
  auto text = updater::serialize_state(state);
  if (!text) throw std::runtime_error(text.error().message());
  write_file(updater::InstallLayout(install_dir).installed_file(), *text);
}

/// Records events like RecordingSink and lets a test wait for them.
class WaitingSink final : public EventSink {
 public:
  void emit(std::string_view name, Json payload) noexcept override {
    testing::expect_contract_event(name);
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), std::move(payload));
    changed_.notify_all();
  }

  /// The payloads of `name` once there are at least `count` of them, or
  /// whatever there is after kGenerousBound.
  std::vector<Json> wait_for(std::string_view name, std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kGenerousBound, [&] { return payloads_locked(name).size() >= count; });
    return payloads_locked(name);
  }

  std::vector<Json> payloads(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return payloads_locked(name);
  }

 private:
  std::vector<Json> payloads_locked(std::string_view name) const {
    std::vector<Json> out;
    for (const auto& [event, payload] : events_) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
};

/// A router with the game commands over a private local data folder whose
/// settings name `install_dir()` (not created) as the game folder; logging
/// goes to a file of its own.
class GameCommandTest : public ::testing::Test {
 protected:
  GameCommandTest() {
    write_file(dir_.path() / "data" / product::kAppIdentifier / "settings.json",
               Json{{"installDir", install_dir().string()}}.dump());
    commands::register_game_commands(router_, testing::test_services().install_folder(), testing::system_files(),
                                     testing::test_runtime().blocking);
    log::init({.file = log::log_file_in(dir_.path() / "logs", testing::system_files()), .console = log::Console::None});
  }
  ~GameCommandTest() override { log::init({.file = nullptr, .console = log::Console::None}); }

  std::filesystem::path install_dir() const { return dir_.path() / "Brenik Morvane"; }

  commands::CallAnswer call(std::string_view command) { return router_.call(command, Json::object(), context_); }

  std::string log_text() const {
    auto bytes = platform::read_file(dir_.path() / "logs" / "morvane-launcher.log");
    return bytes ? *bytes : std::string();
  }

  TempDir dir_;
  ScopedEnv xdg_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  LauncherState state_;
  WaitingSink events_;
  commands::CommandContext context_{state_, events_};
  commands::Router router_;
};

}  // namespace morvane::testing
