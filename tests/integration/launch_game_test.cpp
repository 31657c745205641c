#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/install/install_layout.hpp"
#include "foundation/error.hpp"
#include "game_fixtures.hpp"

namespace morvane::commands {
namespace {

namespace fs = std::filesystem;
using updater::LaunchSpec;

class LaunchGame : public testing::GameCommandTest {
 protected:
  /// Installs the stand-in game at `executable` (a manifest path) without
  /// execute permission, as a download leaves it, and records `spec`.
  void install(const LaunchSpec& spec) {
    const fs::path image = install_dir() / spec.executable;
    testing::copy_fake_game(image);
    // Mode 0644 has no execute bit, so a launch can only succeed if that permission is added after
    // this point.
    fs::permissions(image, fs::perms(0644));
    testing::write_installed_state(install_dir(), spec);
  }

  // A game started with --wait-for on this path keeps running until the file appears, so the test
  // decides when it may end.
  std::string release_file() const { return (dir_.path() / "release").string(); }
  void release() { testing::write_file(release_file(), "go"); }
};

// Rows with two problems at once show which check comes first: the busy row also has nothing
// installed, yet must answer busy. The working-folder rows install a real executable, so it is the
// folder that gets refused.
TEST_F(LaunchGame, RefusesInTheOrderOfItsChecks) {
  const auto layout = updater::InstallLayout(install_dir());
  const auto spec = [](std::string executable, std::string working_directory = ".") {
    return LaunchSpec{std::move(executable), std::move(working_directory), {}};
  };
  const struct {
    const char* name;
    std::function<void()> arrange;
    bool busy;
    LauncherError error;
  } cases[] = {
      {"busy before anything else", [] {}, true, LauncherError::busy()},
      {"nothing installed", [] {}, false, LauncherError::not_installed()},
      {"unfinished installation before the executable",
       [&] {
         // The named executable does not exist either, so the answer would be a launch failure if
         // the marker were not checked first.
         testing::write_installed_state(install_dir(), spec("missing.exe"));
         testing::write_file(layout.applying_marker(), "m-43");
       },
       false, LauncherError::incomplete_install()},
      {"climbing executable", [&] { testing::write_installed_state(install_dir(), spec("../game.exe")); }, false,
       LauncherError::invalid_path("../game.exe")},
      {"backslash executable", [&] { testing::write_installed_state(install_dir(), spec("bin\\game.exe")); }, false,
       LauncherError::invalid_path("bin\\game.exe")},
      {"absolute executable", [&] { testing::write_installed_state(install_dir(), spec("/usr/bin/true")); }, false,
       LauncherError::invalid_path("/usr/bin/true")},
      {"drive executable", [&] { testing::write_installed_state(install_dir(), spec("C:/game.exe")); }, false,
       LauncherError::invalid_path("C:/game.exe")},
      {"default executable missing", [&] { testing::write_installed_state(install_dir(), std::nullopt); }, false,
       LauncherError::launch_failed("BrenikMorvane.exe is missing. Run Repair in Settings.")},
      {"executable is a folder",
       [&] {
         testing::write_installed_state(install_dir(), spec("bin/game"));
         // Something does exist at this path, so a bare existence test would let it through; a
         // folder must be reported like a missing file.
         fs::create_directories(install_dir() / "bin" / "game");
       },
       false, LauncherError::launch_failed("bin/game is missing. Run Repair in Settings.")},
      {"dot working folder other than exactly dot", [&] { install(spec("game.exe", "./data")); }, false,
       LauncherError::invalid_path("./data")},
      {"climbing working folder", [&] { install(spec("game.exe", "data/../..")); }, false,
       LauncherError::invalid_path("data/../..")},
      {"missing working folder", [&] { install(spec("game.exe", "data")); }, false,
       LauncherError::launch_failed("No such file or directory (os error 2)")},
  };
  for (const auto& c : cases) {
    // Without this, state recorded by one row would carry over into the next.
    fs::remove_all(install_dir());
    c.arrange();
    // The guard lives until the end of this pass, so the launcher is busy during the call and free
    // again for the next row.
    const auto guard = c.busy ? state_.try_begin_operation() : std::optional<LauncherState::BusyGuard>();

    const CallAnswer answer = call("launch_game");
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.value.dump(), c.error.to_wire().dump()) << c.name;
  }
  // Checked once after all rows: a refusal must neither announce a start nor leave the running
  // count raised.
  EXPECT_TRUE(events_.payloads(events::kGameStarted).empty());
  EXPECT_EQ(state_.running_games()->load(), 0u);
}

TEST_F(LaunchGame, StartsTheRecordedExecutableWithItsArgumentsAndFolder) {
  const fs::path report = dir_.path() / "report";
  // The argument with a space and the empty one would be split or lost if the list were joined
  // into an unquoted command line.
  const std::vector<std::string> arguments = {"--report", report.string(), "two words", "", "--exit", "7"};
  install({"bin/game.exe", "data/run", arguments});
  // install() does not create the working folder, and a missing one makes the launch fail.
  fs::create_directories(install_dir() / "data" / "run");

  const CallAnswer answer = call("launch_game");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, Json(nullptr));

  const auto exited = events_.wait_for(events::kGameExited, 1);
  ASSERT_EQ(exited.size(), 1u);
  EXPECT_EQ(exited[0]["exitCode"], 7);
  auto seen = testing::read_report(report);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->cwd, (install_dir() / "data" / "run").string());
  EXPECT_EQ(seen->args, arguments);
  EXPECT_NE(log_text().find("launching " + (install_dir() / "bin" / "game.exe").string() + " (cwd " +
                            (install_dir() / "data" / "run").string() + ")"),
            std::string::npos);
  EXPECT_NE(log_text().find("game exited with exit code: 7"), std::string::npos);
}

TEST_F(LaunchGame, WithoutALaunchEntryStartsTheDefaultExecutableInTheFolder) {
  const fs::path report = dir_.path() / "report";
  // With no launch entry there are no recorded arguments, so the report path travels in the
  // environment. It must be set before the call for the game to inherit it.
  testing::ScopedEnv report_env("FAKE_GAME_REPORT", report.string());
  install({"BrenikMorvane.exe", ".", {}});
  // Replaces the state install() has just written, leaving the executable in place but no launch
  // entry that names it.
  testing::write_installed_state(install_dir(), std::nullopt);

  ASSERT_TRUE(call("launch_game").ok);
  ASSERT_EQ(events_.wait_for(events::kGameExited, 1).size(), 1u);
  auto seen = testing::read_report(report);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->cwd, install_dir().string());
  EXPECT_TRUE(seen->args.empty());
}

TEST_F(LaunchGame, TwoGamesCountUpThenDownAndReportTheirRunTime) {
  install({"game.exe", ".", {"--wait-for", release_file(), "--exit", "3"}});

  const auto before_launch = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("launch_game").ok);
  ASSERT_TRUE(call("launch_game").ok);
  const auto launched = std::chrono::steady_clock::now();
  // Both run until released: neither can have ended before this point.
  EXPECT_TRUE(events_.payloads(events::kGameExited).empty());
  // Taken before release(), so both games have run at least this long. If the launches return at
  // 40 ms, this line runs at 41 ms and both exits are seen by 90 ms, each ranForMs must lie
  // between 1 and 90.
  const auto min_ran =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - launched);
  release();
  const auto exited = events_.wait_for(events::kGameExited, 2);
  const auto max_ran =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before_launch);

  const auto started = events_.payloads(events::kGameStarted);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0], Json({{"running", 1}}));
  EXPECT_EQ(started[1], Json({{"running", 2}}));
  ASSERT_EQ(exited.size(), 2u);
  // The count is the number still running after the exit: the first game to end leaves one, the
  // second leaves none.
  EXPECT_EQ(exited[0]["running"], 1);
  EXPECT_EQ(exited[1]["running"], 0);
  for (const auto& payload : exited) {
    EXPECT_EQ(payload["exitCode"], 3);
    EXPECT_GE(payload["ranForMs"].get<std::int64_t>(), min_ran.count());
    EXPECT_LE(payload["ranForMs"].get<std::int64_t>(), max_ran.count());
  }
  EXPECT_EQ(state_.running_games()->load(), 0u);
}

TEST_F(LaunchGame, AGameEndedBySignalReportsTheShellsExitCode) {
  install({"game.exe", ".", {"--crash"}});
  ASSERT_TRUE(call("launch_game").ok);
  const auto exited = events_.wait_for(events::kGameExited, 1);
  ASSERT_EQ(exited.size(), 1u);
  // Shells report death by signal as 128 plus the signal number, which gives 139 for SIGSEGV (11)
  // on Linux.
  EXPECT_EQ(exited[0]["exitCode"], 128 + SIGSEGV);
  EXPECT_EQ(exited[0]["running"], 0);
}

}  // namespace
}  // namespace morvane::commands
