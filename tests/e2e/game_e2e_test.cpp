// Starting the game through `morvane bridge`: its start and end arrive as
// events, and while it runs from the game folder every update is refused,
// through the bridge, `morvane call` and `morvane update` alike.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/e2e_fixture.hpp"

namespace morvane::e2e {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(EndToEndTest, RunningGameRefusesUpdatesAndItsEndIsReported) {
  serve();
  const fs::path release = scratch_.path() / "let-the-game-end";
  const fs::path report = scratch_.path() / "game-report.txt";
  GameFiles files = data_files(3, 1000, 8);
  files["bin/game"] = bytes_of(MORVANE_FAKE_GAME);
  site_.publish("1.0.0", files,
                Json{{"executable", "bin/game"},
                     {"workingDirectory", "bin"},
                     {"arguments", {"--report", report.string(), "--wait-for", release.string(), "--exit", "7"}}});
  auto client = bridge();
  ASSERT_TRUE(client->call("update_game")["ok"]) << client->process().stderr_text();

  const Json launched = client->call("launch_game");
  ASSERT_TRUE(launched["ok"]) << launched << client->process().stderr_text();
  EXPECT_EQ(launched["value"], nullptr);
  const auto started = client->wait_event("launcher://game-started");
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["running"], 1);
  EXPECT_EQ(client->call("get_game_status")["value"]["runningClients"], 1);

  const Json refused = client->call("update_game");
  EXPECT_EQ(error_code(refused), "game-running") << refused;
  const RunResult call = run({"call", "repair_game"});
  EXPECT_EQ(call.exit_code, 2) << call.err;
  EXPECT_EQ(Json::parse(call.out)["code"], "game-running") << call.out;
  const RunResult update = run({"update"});
  EXPECT_EQ(update.exit_code, 2) << update.err;

  testing::write_file(release, "");
  const auto exited = client->wait_event("launcher://game-exited");
  ASSERT_TRUE(exited);
  EXPECT_EQ((*exited)["exitCode"], 7);
  EXPECT_EQ((*exited)["running"], 0);
  EXPECT_TRUE((*exited)["ranForMs"].is_number_unsigned());
  // The game ran in its working folder with the manifest's arguments.
  const std::string seen = bytes_of(report);
  EXPECT_NE(seen.find("cwd=" + (install_dir() / "bin").string()), std::string::npos) << seen;
  EXPECT_NE(seen.find("arg=--exit"), std::string::npos) << seen;

  const Json after = client->call("update_game");
  EXPECT_TRUE(after["ok"]) << after;
}

}  // namespace
}  // namespace morvane::e2e
