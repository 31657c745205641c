/*
 * Covers the small rules around a running game: which processes count as clients, how an exit
 * status reads, how the number of running games falls, and the JSON the page gets about the
 * installation. Each is a plain function fed with made-up values, so no process is started.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "launcher/game/status.hpp"
#include "launcher/game/watcher.hpp"
#include "launcher/running_clients.hpp"

namespace morvane::game {
namespace {

TEST(MatchClients, CountsImagesInsideTheFolderWhateverTheirLetterCase) {
  // "/home/ana/jeux d'été/", as the scan writes a folder: lower-case.
  const std::string prefix = "/home/ana/jeux d'\xc3\xa9t\xc3\xa9/";
  // The same folder without the final slash. The slash in `prefix` is what keeps out a sibling
  // such as ".../été2/game".
  const std::string folder = "/home/ana/jeux d'\xc3\xa9t\xc3\xa9";
  const std::uint32_t own = 500;
  const struct {
    const char* name;
    platform::ProcessEntry process;
    bool counted;
  } cases[] = {
      {"game at the top", {10, folder + "/BrenikMorvane.exe"}, true},
      {"tool in a subfolder", {11, folder + "/tools/crash-report"}, true},
      {"capitals, accented ones too", {12, "/HOME/ANA/JEUX D'\xc3\x89T\xc3\x89/GAME"}, true},
      {"sibling folder sharing the name", {14, folder + "2/game"}, false},
      {"the folder itself as a name", {15, folder}, false},
      {"unaccented look-alike", {16, "/home/ana/jeux d'ete/game"}, false},
      {"elsewhere", {17, "/usr/bin/bash"}, false},
      {"pid 0", {0, folder + "/game"}, false},
      {"the launcher itself", {own, folder + "/launcher"}, false},
  };
  for (const auto& c : cases) {
    // One process per call, so a wrong result points to the case that caused it. The accented
    // capitals need folding beyond ASCII: É is C3 89 and must match é, C3 A9.
    const std::vector<platform::ProcessEntry> one{c.process};
    const auto found = match_clients(prefix, one, own);
    EXPECT_EQ(found.size() == 1, c.counted) << c.name;
  }
}

// A negative status is shown as its 32 bits: -1073741819 + 2^32 is 3221225477, or 0xc0000005.
TEST(ExitStatus, TopBitSetIsWrittenInHexadecimal) {
  const struct {
    std::int32_t status;
    const char* text;
  } cases[] = {
      {0, "exit code: 0"},
      {139, "exit code: 139"},
      {-1073741819, "exit code: 0xc0000005"},
      {-1, "exit code: 0xffffffff"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_exit_status(c.status), c.text);
}

// Returns the new count. A plain subtraction at 0 would wrap round to the largest 64-bit number.
TEST(ExitStatus, EndedGameNeverTakesTheCountBelowZero) {
  std::atomic<std::uint64_t> running{2};
  EXPECT_EQ(count_game_ended(running), 1u);
  EXPECT_EQ(count_game_ended(running), 0u);
  EXPECT_EQ(count_game_ended(running), 0u);
  EXPECT_EQ(running.load(), 0u);
}

TEST(GameStatusJson, KeysInThePagesOrderAndNullsWhenNotInstalled) {
  GameStatus installed{true, false, "1.2.0", "m-1", "live", "/games/bm", 2};
  EXPECT_EQ(to_json(installed).dump(),
            R"({"installed":true,"complete":false,"gameVersion":"1.2.0","manifestId":"m-1","channel":"live",)"
            R"("installDir":"/games/bm","runningClients":2})");
  // The three unknown values are written as null, so the page finds the same keys either way.
  GameStatus absent{false, true, std::nullopt, std::nullopt, std::nullopt, "/games/bm", 0};
  EXPECT_EQ(to_json(absent).dump(),
            R"({"installed":false,"complete":true,"gameVersion":null,"manifestId":null,"channel":null,)"
            R"("installDir":"/games/bm","runningClients":0})");
}

}  // namespace
}  // namespace morvane::game
