// The staging folder between runs: what pruning keeps, what counts as
// already downloaded, and its removal.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/install/staging.hpp"
#include "engine/plan/plan.hpp"
#include "engine/plan/verifier.hpp"
#include "foundation/error.hpp"
#include "platform/platform.hpp"
#include "support/faulty_file_ops.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace morvane::updater {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Size and digest are computed from the content, so two calls with the same path and different
// content describe two versions of one file, which get different names in the staging folder.
PlanItem item(const std::string& path, const std::string& content) {
  return {.path = path,
          .relative_path = fs::path(path),
          .url = net::Url::parse("https://example.invalid/" + path).value(),
          .size = content.size(),
          .sha256 = sha256_hex(content)};
}

// Looks at the entry itself and does not follow links, so a symbolic link counts as present even
// when its target is gone.
bool present(const fs::path& path) { return platform::link_metadata(path).has_value(); }

// Only names computed from the plan survive, whether staged or partial. A planned path is not
// enough: the older version of bin/game.exe goes because its digest differs.
TEST(Staging, PruningKeepsOnlyThePlannedStagedAndPartialNames) {
  TempDir dir;
  TempDir outside;
  const fs::path staging = dir.path() / "staging";
  const std::vector<PlanItem> items{item("bin/game.exe", "new game"), item("data/a.pak", "pak")};

  write_file(outside.path() / "victim", "keep me");
  write_file(outside.path() / "folder/victim", "keep me too");
  const fs::path staged_game = staged_path(staging, items[0]);
  const fs::path partial_pak = partial_path(staging, items[1]);
  write_file(staged_game, "new game");
  write_file(partial_pak, "pa");
  // Left by older runs: another digest of a planned file, a file no longer
  // planned, a stray partial, links to files and folders outside.
  const PlanItem older = item("bin/game.exe", "old game");
  // The order matters below: the first four entries become plain files and the last two become
  // links.
  const std::vector<fs::path> stale{
      staged_path(staging, older),
      partial_path(staging, older),
      staging / "mods/gone.dll.0123456789abcdef",
      staging / "mods/deeper/gone.dll.0123456789abcdef.part",
      staging / "data/link",
      staging / "linked-folder",
  };
  for (std::size_t i = 0; i < 4; ++i) write_file(stale[i], "stale");
  // Creating a link makes no parent folders, so the links come after the files whose writing
  // brought those folders into being.
  fs::create_symlink(outside.path() / "victim", stale[4]);
  fs::create_directory_symlink(outside.path() / "folder", stale[5]);

  prune_staging(*platform::confined_file_ops(dir.path()), staging, items);

  EXPECT_TRUE(present(staged_game));
  EXPECT_TRUE(present(partial_pak));
  for (const auto& path : stale) EXPECT_FALSE(present(path)) << path;
  // The folder "mods" held one stale file and a subfolder with another, so it can only go once
  // "deeper" has been emptied and removed.
  EXPECT_FALSE(present(staging / "mods")) << "emptied folders go";
  EXPECT_TRUE(present(staging)) << "the staging folder itself stays";
  EXPECT_TRUE(present(outside.path() / "victim"));
  EXPECT_TRUE(present(outside.path() / "folder/victim")) << "links are never followed";
}

// Also pins that pruning does not create the folder it was asked to clean.
TEST(Staging, PruningAMissingFolderDoesNothing) {
  TempDir dir;
  prune_staging(*platform::confined_file_ops(dir.path()), dir.path() / "absent", {});
  EXPECT_FALSE(present(dir.path() / "absent"));
}

// A staged file of the right length counts in full and its partial adds nothing, so 10 and not 14.
// A staged file of the wrong length is ignored and the partial's 4 bytes count instead. A partial
// may be as long as the file, but one byte more makes it worth 0.
TEST(Staging, BytesAlreadyStagedCountWhatTheDownloaderTakesUp) {
  struct Case {
    const char* name;
    std::string staged;   // content of the staged file, if any
    std::string partial;  // content of the partial file, if any
    std::uint64_t counted;
  };
  const std::string content = "0123456789";
  const std::vector<Case> cases{
      {"nothing", "", "", 0},
      {"staged whole", content, "", 10},
      {"staged whole beside a partial", content, "0123", 10},
      {"staged at another length, partial used", "01234567890", "0123", 4},
      {"partial", "", "0123456", 7},
      {"partial of the full length", "", content, 10},
      {"partial longer than the file", "", content + "x", 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A new folder for each case, so files from an earlier row cannot add to the count.
    TempDir dir;
    const PlanItem planned = item("data/file.bin", content);
    if (!test.staged.empty()) write_file(staged_path(dir.path(), planned), test.staged);
    if (!test.partial.empty()) write_file(partial_path(dir.path(), planned), test.partial);
    // A second planned file with 2 of its 3 bytes present in every case. It shows that the result
    // is a sum over the plan, and accounts for the 2 added to the expected value: the first row
    // expects 0 + 2.
    const PlanItem other = item("data/other.bin", "abc");
    write_file(partial_path(dir.path(), other), "ab");
    EXPECT_EQ(bytes_already_staged(*platform::confined_file_ops(dir.path()), dir.path(), {planned, other}),
              test.counted + 2);
  }
}

TEST(Staging, RemovalTakesEverythingButFollowsNoLink) {
  TempDir dir;
  TempDir outside;
  const fs::path staging = dir.path() / "staging";
  write_file(staging / "a/b/c.0123456789abcdef.part", "x");
  write_file(outside.path() / "victim", "keep me");
  // Removing the tree must delete this link as an entry; descending through it would delete the
  // file outside.
  fs::create_directory_symlink(outside.path(), staging / "a/out");
  remove_staging(*platform::confined_file_ops(dir.path()), staging);
  EXPECT_FALSE(present(staging));
  EXPECT_TRUE(present(outside.path() / "victim"));
}

// A refused removal is reported as a warning and does not stop the run with an error. Each case
// refuses one kind of operation on one path and expects exactly one log line.
TEST(Staging, ARemovalTheDiskRefusesIsLoggedAndTheEntryStays) {
  struct Case {
    const char* name;
    testing::FileOp refused;
    fs::path at;          // relative to the staging folder; "." is the folder itself
    std::string message;  // the warning, before ": {reason}"
  };
  const std::vector<Case> cases{
      {"a stale file", testing::FileOp::RemoveFile, "mods/gone.dll.0", "could not remove {} from the staging folder"},
      {"a folder left empty", testing::FileOp::RemoveFolder, "mods", "could not remove the staging folder {}"},
      {"the whole folder", testing::FileOp::RemoveTree, ".", "could not remove the staging folder {}"},
  };
  const std::string reason = describe_error(std::make_error_code(std::errc::permission_denied));
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    const fs::path staging = dir.path() / "staging";
    // Joining "." would give a path with an extra component, which does not compare equal to the
    // staging folder, and the fault below would not match.
    const fs::path refused = test.at == "." ? staging : staging / test.at;
    const PlanItem kept = item("data/a.pak", "pak");
    write_file(staged_path(staging, kept), "pak");
    // The only entry in "mods". When its removal succeeds the folder becomes empty and is removed
    // in turn, which is the step the second case refuses.
    write_file(staging / "mods/gone.dll.0", "stale");
    testing::FaultyFileOps ops(dir.path());
    // The matcher holds a reference to the refused path, which therefore has to outlive the
    // operations object; both last until the end of this iteration.
    ops.add({.op = test.refused,
             .path_matches = [&](const fs::path& path) { return path == refused; },
             .error = std::make_error_code(std::errc::permission_denied)});
    testing::LogCapture log;

    // Refusing the removal of a whole tree is only of use with remove_staging; the other two cases
    // are steps of pruning.
    if (test.refused == testing::FileOp::RemoveTree) {
      remove_staging(ops, staging);
    } else {
      prune_staging(ops, staging, {kept});
    }

    EXPECT_TRUE(present(refused));
    std::string message = test.message;
    // Replaces the two characters of the placeholder with the full path that the warning names.
    message.replace(message.find("{}"), 2, refused.string());
    // The folder holding the kept download stays too, as it should: no
    // warning for it.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[morvane_launcher_lib::updater::downloader][WARN] " + message + ": " + reason});
  }
}

}  // namespace
}  // namespace morvane::updater
