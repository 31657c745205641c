/*
 * Has programs running at chosen places in a temporary folder and checks which process ids
 * running_clients reports for a folder, then checks the path prefix that client_prefix derives
 * from one. The two belong together: spelling, links and the trailing separator decide what counts
 * as inside.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "foundation/unicode.hpp"
#include "game_fixtures.hpp"
#include "launcher/running_clients.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// Puts both sides in one order, so the tests do not depend on the order in which processes are
// found.
std::vector<std::uint32_t> sorted(std::vector<std::uint32_t> pids) {
  std::sort(pids.begin(), pids.end());
  return pids;
}

TEST(RunningClients, CountsEveryProgramInsideTheFolderAndNothingBeside) {
  testing::TempDir dir;
  const fs::path game = dir.path() / "game";
  testing::RunningGame client(game / "bin" / "BrenikMorvane.exe", dir.path() / "release-1");
  testing::RunningGame tool(game / "tools" / "reporter", dir.path() / "release-2");
  // The name game2 begins with game, so a plain text comparison without a closing separator would
  // count this program as inside.
  testing::RunningGame sibling(dir.path() / "game2" / "BrenikMorvane.exe", dir.path() / "release-3");
  fs::create_directory_symlink(game, dir.path() / "link");
  fs::create_directories(dir.path() / "empty");

  const std::vector<std::uint32_t> inside = sorted({client.pid(), tool.pid()});
  const struct {
    const char* name;
    fs::path folder;
    std::vector<std::uint32_t> pids;
  } cases[] = {
      {"the folder", game, inside},
      {"with a trailing separator", game.string() + "/", inside},
      {"through dot-dot", game / ".." / "game", inside},
      {"through a link", dir.path() / "link", inside},
      {"a subfolder", game / "tools", {tool.pid()}},
      {"the sibling", dir.path() / "game2", {sibling.pid()}},
      {"nothing runs there", dir.path() / "empty", {}},
      {"missing folder", dir.path() / "missing", {}},
  };
  // An empty folder and a missing one both give an empty list.
  for (const auto& c : cases)
    EXPECT_EQ(sorted(running_clients(*testing::files_in(c.folder), c.folder)), c.pids) << c.name;
}

TEST(RunningClients, LeavesOutTheLaunchersOwnProcess) {
  auto own = platform::executable_path();
  ASSERT_TRUE(own.has_value());
  // The test program runs from this very folder and would be listed if it were not left out. Other
  // programs may run there too, so its own id is all that is counted.
  const auto pids = running_clients(*testing::files_in(own->parent_path()), own->parent_path());
  EXPECT_EQ(std::count(pids.begin(), pids.end(), platform::current_process_id()), 0);
}

TEST(RunningClients, PrefixIsTheCanonicalLowerCasedFolderWithATrailingSeparator) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "Games" / "Brenik MORVANE");
  fs::create_directory_symlink(dir.path() / "Games", dir.path() / "Link");
  // The temporary folder may itself be reached through a link, so the expected text starts from
  // its canonical form.
  const std::string base = util::lowercase(fs::canonical(dir.path()).string());
  auto prefix = [](const fs::path& folder) { return client_prefix(*platform::confined_file_ops(folder), folder); };
  EXPECT_EQ(prefix(dir.path() / "Link" / "Brenik MORVANE"), base + "/games/brenik morvane/");
  // The root already ends in a separator and must not get a second one.
  EXPECT_EQ(prefix("/"), "/");
  EXPECT_EQ(prefix(dir.path() / "missing"), std::nullopt);
}

}  // namespace
}  // namespace morvane
