// A publisher's round trip: `morvane-publish` builds two releases of one
// game folder into a site, nginx serves it, and `morvane` installs the
// first and updates to the second, fetching only what changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "e2e/e2e_fixture.hpp"

namespace morvane::e2e {
namespace {

namespace fs = std::filesystem;

// Counts requests by counting newlines, which works because nginx writes one line per request. An
// empty log gives 0.
std::size_t requests_in(const std::string& access_log) {
  return static_cast<std::size_t>(std::count(access_log.begin(), access_log.end(), '\n'));
}

// Clears the folder before writing, so a file dropped from `files` is gone from disk too. Without
// that, the second build would still find data/part-9.bin and the expected deletion would not
// happen.
void write_game(const fs::path& folder, const GameFiles& files) {
  fs::remove_all(folder);
  for (const auto& [path, content] : files) testing::write_file(folder / path, content);
}

TEST_F(EndToEndTest, PublishedReleasesUpdateFetchingOnlyWhatChanged) {
  serve();
  const fs::path game = scratch_.path() / "game";
  GameFiles v1 = data_files(20, 3000, 11);
  v1["BrenikMorvane.exe"] = content_of(9000, 12);
  write_game(game, v1);
  auto publish = [&](const std::string& version) {
    const RunResult built = run_program(MORVANE_PUBLISH_PROGRAM,
                                        {"build", "--from", game.string(), "--out", site_.root().string(), "--version",
                                         version, "--min-launcher", "0.0.3"},
                                        environment(), scratch_.path());
    ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  };
  publish("1.0.0");

  auto client = bridge();
  const Json first = client->call("update_game");
  ASSERT_TRUE(first["ok"]) << first << client->process().stderr_text();
  EXPECT_EQ(first["value"]["gameVersion"], "1.0.0");
  EXPECT_EQ(files_in(install_dir()), v1);

  GameFiles v2 = v1;
  // Same size as the part it replaces (3000 bytes), so the change shows in the content alone, not
  // in the length.
  v2["data/part-4.bin"] = content_of(3000, 400);
  v2["data/extra.bin"] = content_of(1234, 401);
  v2.erase("data/part-9.bin");
  write_game(game, v2);
  publish("1.0.1");

  // Both marks are taken after the first update, so its requests and progress events stay out of
  // the figures checked below.
  const std::size_t before = requests_in(nginx_.access_log());
  const auto mark = client->events().size();
  const Json second = client->call("update_game");
  ASSERT_TRUE(second["ok"]) << second << client->process().stderr_text();
  EXPECT_EQ(second["value"]["gameVersion"], "1.0.1");
  // Two updated: part-4.bin changed and extra.bin is new. The one deletion is part-9.bin.
  EXPECT_EQ(second["value"]["updatedFiles"], 2);
  EXPECT_EQ(second["value"]["deletedFiles"], 1);
  EXPECT_EQ(files_in(install_dir()), v2);
  // The release pointer, the manifest, and the two new contents: nothing else.
  EXPECT_EQ(requests_in(nginx_.access_log()) - before, 4u) << nginx_.access_log();
  const auto progress = client->wait_event(
      "launcher://progress", [](const Json&) { return true; }, mark);
  ASSERT_TRUE(progress);
  // The total covers what must be downloaded, 3000 + 1234 = 4234 bytes, not the whole release of
  // 19 * 3000 + 1234 + 9000 = 67234 bytes.
  EXPECT_EQ((*progress)["totalBytes"], 3000 + 1234);
}

}  // namespace
}  // namespace morvane::e2e
