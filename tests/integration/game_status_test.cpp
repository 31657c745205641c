/*
 * Runs the get_game_status command on real folders and real processes and compares its whole
 * answer as text. The first test arranges the install folder in different ways and looks at the
 * installed and complete flags; the second starts programs in and beside the folder and looks at
 * the client count. Both build the wanted answer with one helper, whose fixed values match what
 * write_installed_state records.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/install/install_layout.hpp"
#include "game_fixtures.hpp"

namespace morvane::commands {
namespace {

namespace fs = std::filesystem;

class GetGameStatus : public testing::GameCommandTest {
 protected:
  // Members are added in the order the command must emit them, because the dumps are compared as
  // strings. Without an installed state the version, manifest id and channel are null rather than
  // absent, while the folder is still named.
  Json expected(bool installed, bool complete, std::uint64_t running) const {
    Json out = Json::object();
    out["installed"] = installed;
    out["complete"] = complete;
    out["gameVersion"] = installed ? Json("1.4.2") : Json(nullptr);
    out["manifestId"] = installed ? Json("m-42") : Json(nullptr);
    out["channel"] = installed ? Json("live") : Json(nullptr);
    out["installDir"] = install_dir().string();
    out["runningClients"] = running;
    return out;
  }
};

TEST_F(GetGameStatus, ReportsInstalledStateMarkerAndRunningClients) {
  const fs::path marker = updater::InstallLayout(install_dir()).applying_marker();
  const struct {
    const char* name;
    std::function<void()> arrange;
    bool installed;
    bool complete;
  } cases[] = {
      {"no folder at all", [] {}, false, true},
      {"empty folder", [&] { fs::create_directories(install_dir()); }, false, true},
      {"installed", [&] { testing::write_installed_state(install_dir(), std::nullopt); }, true, true},
      {"installed, marker file",
       [&] {
         testing::write_installed_state(install_dir(), std::nullopt);
         testing::write_file(marker, "m-43");
       },
       true, false},
      {"marker folder without state", [&] { fs::create_directories(marker); }, false, false},
      {"unreadable state", [&] { testing::write_file(updater::InstallLayout(install_dir()).installed_file(), "{"); },
       false, true},
  };
  // Completeness follows the marker alone: an unreadable state gives installed false but complete
  // true, and a marker without state gives false for both.
  for (const auto& c : cases) {
    // Clears what the previous case left, which the case with no folder relies on.
    fs::remove_all(install_dir());
    c.arrange();
    const CallAnswer answer = call("get_game_status");
    ASSERT_TRUE(answer.ok) << c.name << ": " << answer.value.dump();
    EXPECT_EQ(answer.value.dump(), expected(c.installed, c.complete, 0).dump()) << c.name;
  }
}

TEST_F(GetGameStatus, CountsProgramsRunningInsideTheFolderOnly) {
  testing::write_installed_state(install_dir(), std::nullopt);
  testing::RunningGame game(install_dir() / "BrenikMorvane.exe", dir_.path() / "release-1");
  testing::RunningGame tool(install_dir() / "tools" / "helper", dir_.path() / "release-2");
  // The folder name continues the install folder's name, so a plain text prefix comparison would
  // count 3 programs instead of 2.
  testing::RunningGame sibling(dir_.path() / "Brenik Morvane2" / "BrenikMorvane.exe", dir_.path() / "release-3");

  const CallAnswer answer = call("get_game_status");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value.dump(), expected(true, true, 2).dump());
}

}  // namespace
}  // namespace morvane::commands
