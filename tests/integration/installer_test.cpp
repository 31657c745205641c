/*
 * Runs install_plan on real temporary folders, with file operations that can be told to fail, and
 * checks that an update either goes in completely or leaves the old release as it was. The usual
 * test fills the game folder, adds staged files and deletions to a plan, registers fault rules,
 * calls install_plan once and then reads the files back from disk. The fixture shares one folder,
 * layout, plan and set of file operations per test. The two tests that loop over cases build fresh
 * ones in each round instead. Fault rules and log capture have to be in place before the install
 * call.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "engine/install/install_layout.hpp"
#include "engine/install/installer.hpp"
#include "engine/plan/verifier.hpp"
#include "platform/platform.hpp"
#include "support/faulty_file_ops.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace morvane::updater {
namespace {

namespace fs = std::filesystem;
using testing::FaultRule;
using testing::FaultyFileOps;
using testing::FileOp;

// Each captured log line starts with this prefix, directly followed by the level in brackets. The
// log checks compare whole lines, so a change here or in the wording of a message breaks them.
constexpr std::string_view kInstallerTarget = "[morvane_launcher_lib::updater::installer]";

// A failed read gives the marker "<absent>" instead of an error, so one equality check covers both
// a wrong content and a missing file. No test file may hold exactly that text.
std::string read_bytes(const fs::path& path) {
  auto bytes = platform::read_file(path);
  return bytes ? *bytes : std::string("<absent>");
}

/// A game folder with an old release in place and a plan whose staged
/// files are written on demand.
class InstallerTest : public ::testing::Test {
 protected:
  InstallerTest() : layout_(temp_.path() / "game") {}

  // The path must be relative: joining an absolute one with operator/ would drop the install
  // folder and point outside the temporary directory.
  fs::path game(std::string_view relative) const { return layout_.install_dir / relative; }

  void install_old(const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) testing::write_file(game(path), content);
  }

  /// Adds an item to the plan and writes its staged file.
  const PlanItem& stage(std::string path, std::string content) {
    // The result of safe_relative_path is dereferenced unchecked, so the path must be one the rule
    // accepts. Paths that break it go through plan_deletes instead.
    const PlanItem item{.path = path,
                        .relative_path = *safe_relative_path(path),
                        .url = net::Url::parse("https://example.invalid/" + path).value(),
                        .size = content.size(),
                        .sha256 = sha256_hex(content)};
    plan_.items.push_back(item);
    testing::write_file(staged_path(layout_.staging_dir, item), content);
    // The reference points into the plan's vector, and the next call may reallocate it. Tests that
    // need the item later therefore keep a copy.
    return plan_.items.back();
  }

  fs::path staged(const PlanItem& item) const { return staged_path(layout_.staging_dir, item); }

  /// Sets the plan's deletions as a faulty planner could hand them over,
  /// without the path rule, so that the installer's own guard shows.
  void plan_deletes(std::initializer_list<std::string> paths) {
    // A second call replaces the earlier deletions rather than adding to them.
    plan_.deletes.clear();
    for (const std::string& path : paths) plan_.deletes.push_back({.path = path, .relative_path = fs::path(path)});
  }

  /// A rule matching renames whose source is the game file `relative`.
  FaultRule rename_of(std::string_view relative, std::errc error) const {
    // The full path is captured by value below, because the rule is used long after this function
    // has returned.
    const fs::path source = game(relative);
    return {
        FileOp::RenameUnflushed, 0, [source](const fs::path& from) { return from == source; }, {},
        std::make_error_code(error)};
  }

  // Declaration order matters here: layout_ is built from temp_, and ops_ from layout_, so each
  // must come after the one it uses.
  testing::TempDir temp_;
  InstallLayout layout_;
  UpdatePlan plan_;
  FaultyFileOps ops_{layout_.install_dir};
};

TEST_F(InstallerTest, ReplacesAddsAndDeletesThenDropsTheBackup) {
  install_old({{"bin/game.exe", "old exe"}, {"data/gone.pak", "old pak"}, {"readme.txt", "old readme"}});
  stage("bin/game.exe", "new exe");
  stage("data/new/added.pak", "added");
  plan_deletes({"data/gone.pak", "data/never-there.pak"});

  auto result = install_plan(layout_.install_dir, plan_, ops_);

  ASSERT_TRUE(result.has_value()) << result.error().message();
  // Two files were placed and one deleted. The entry data/never-there.pak had nothing to remove,
  // so it is neither an error nor part of the count.
  EXPECT_EQ(*result, (InstallResult{2, 1}));
  EXPECT_EQ(read_bytes(game("bin/game.exe")), "new exe");
  EXPECT_EQ(read_bytes(game("data/new/added.pak")), "added");
  EXPECT_EQ(read_bytes(game("readme.txt")), "old readme");
  EXPECT_FALSE(fs::exists(game("data/gone.pak")));
  EXPECT_FALSE(fs::exists(layout_.backup_dir));
  // Placing a file moves it, so nothing may remain at its staged path after success.
  EXPECT_FALSE(fs::exists(staged(plan_.items[0])));
}

TEST_F(InstallerTest, OnlyNewFilesAreMovedBackToStagingOnFailure) {
  const PlanItem first = stage("a.pak", "A");
  const PlanItem second = stage("sub/b.pak", "B");
  PlanItem missing = stage("c.pak", "C");
  // Taking away the third staged file makes the install fail after a.pak and sub/b.pak are already
  // in place.
  fs::remove(staged(missing));
  testing::LogCapture log;

  auto result = install_plan(layout_.install_dir, plan_, ops_);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), LauncherError::install_failed("staged file missing: c.pak"));
  EXPECT_FALSE(fs::exists(game("a.pak")));
  EXPECT_FALSE(fs::exists(game("sub/b.pak")));
  EXPECT_EQ(read_bytes(staged(first)), "A");
  EXPECT_EQ(read_bytes(staged(second)), "B");
  // The count is 2 because neither placed file replaced an old one, so there was no backup move to
  // undo as well.
  EXPECT_EQ(log.lines_with("rolling back"),
            std::vector<std::string>{fmt::format(
                "{}[ERROR] install failed, rolling back 2 step(s): Installation failed: staged file missing: c.pak",
                kInstallerTarget)});
  EXPECT_EQ(
      log.lines_with("rollback complete"),
      std::vector<std::string>{fmt::format("{}[INFO] rollback complete, installation unchanged", kInstallerTarget)});
}

TEST_F(InstallerTest, FailedRenameRestoresEveryEarlierFileByteForByte) {
  struct Case {
    const char* name;
    std::errc error;
    LauncherError expected;
  };
  // Busy, text-busy and permission errors are all expected as "file locked" with the relative
  // path. Other errors, here an I/O error, keep the system's description inside an install
  // failure.
  const std::vector<Case> cases = {
      {"sharing violation", std::errc::device_or_resource_busy, LauncherError::file_locked("bin/game.exe")},
      {"text file busy", std::errc::text_file_busy, LauncherError::file_locked("bin/game.exe")},
      {"access denied", std::errc::permission_denied, LauncherError::file_locked("bin/game.exe")},
      {"other error", std::errc::io_error,
       LauncherError::install_failed("File system error: bin/game.exe: " +
                                     describe_error(std::make_error_code(std::errc::io_error)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir temp;
    InstallLayout layout(temp.path() / "game");
    // The explicit length of 7 keeps the zero byte and the 0xff after "old a". Without it the
    // string would end after 5 characters and the byte-for-byte check would prove less. In the
    // map's order bin/game.exe comes last, so the plan lists two other files before the one that
    // fails.
    const std::map<std::string, std::string> old = {
        {"a.pak", std::string("old a\0\xff", 7)}, {"b.pak", "old b"}, {"bin/game.exe", "old exe"}};
    for (const auto& [path, content] : old) testing::write_file(layout.install_dir / path, content);
    UpdatePlan plan;
    for (const auto& [path, content] : old) {
      PlanItem item{.path = path,
                    .relative_path = *safe_relative_path(path),
                    .url = net::Url::parse("https://example.invalid/" + path).value(),
                    .size = 3,
                    .sha256 = sha256_hex("new " + path),
                    .reason = PlanReason::Changed};
      testing::write_file(staged_path(layout.staging_dir, item), "new " + path);
      plan.items.push_back(item);
    }
    FaultyFileOps ops(layout.install_dir);
    const fs::path exe = layout.install_dir / "bin/game.exe";
    // The rule matches the rename whose source is the installed exe, which is the old file being
    // moved away, not the staged one being moved in.
    ops.add(
        {FileOp::RenameUnflushed, 0, [exe](const fs::path& from) { return from == exe; }, {}, std::make_error_code(c.error)});

    auto result = install_plan(layout.install_dir, plan, ops);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected) << result.error().message();
    for (const auto& [path, content] : old) EXPECT_EQ(read_bytes(layout.install_dir / path), content) << path;
    // The undo must also put the new files back in staging, including those that had already been
    // placed.
    for (const PlanItem& item : plan.items) {
      EXPECT_EQ(read_bytes(staged_path(layout.staging_dir, item)), "new " + item.path) << item.path;
    }
  }
}

// A plan of thousands of files is placed on several threads at once: a
// failure in any share still leaves the whole old release in place.
TEST(InstallerManyFiles, PlacedTogetherOrUndoneTogether) {
  // Dividing the index by 100 spreads the files over folders f0 to f15 with 100 in each, so file
  // 1590 is data/f15/1590.pak. That index is even, so the failing file also has an old version to
  // restore.
  constexpr int kFiles = 1600;
  const std::string failing = "data/f15/1590.pak";
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "a late rename fails" : "every rename succeeds");
    testing::TempDir temp;
    InstallLayout layout(temp.path() / "game");
    UpdatePlan plan;
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = fmt::format("data/f{}/{}.pak", i / 100, i);
      // Every other file replaces an old one.
      if (i % 2 == 0) testing::write_file(layout.install_dir / path, "old " + path);
      // The size is the path length plus 4 for "new ". For data/f0/0.pak that is 13 + 4 = 17
      // bytes.
      PlanItem item{.path = path,
                    .relative_path = *safe_relative_path(path),
                    .url = net::Url::parse("https://example.invalid/" + path).value(),
                    .size = path.size() + 4,
                    .sha256 = sha256_hex("new " + path),
                    .reason = PlanReason::Changed};
      testing::write_file(staged_path(layout.staging_dir, item), "new " + path);
      plan.items.push_back(std::move(item));
    }
    FaultyFileOps ops(layout.install_dir);
    if (fail) {
      // This spells out the staged name: the path, a dot and the first 16 characters of the hash.
      // It must equal what staged_path returns, or the rule would not match and the install would
      // succeed. Items are added in index order, so items[1590] is the failing file.
      const fs::path source = layout.staging_dir / (failing + "." + plan.items[1590].sha256.substr(0, 16));
      ops.add({FileOp::RenameUnflushed, 0, [source](const fs::path& from) { return from == source; }, {},
               std::make_error_code(std::errc::device_or_resource_busy)});
    }

    auto result = install_plan(layout.install_dir, plan, ops);

    if (!fail) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      for (const PlanItem& item : plan.items) {
        // ASSERT stops at the first mismatch, where EXPECT could print up to 1600 failures.
        ASSERT_EQ(read_bytes(layout.install_dir / item.path), "new " + item.path);
      }
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), LauncherError::file_locked(failing));
    for (int i = 0; i < kFiles; ++i) {
      const PlanItem& item = plan.items[static_cast<std::size_t>(i)];
      // Even files must have their old content again, and odd ones, which had no old version, must
      // be gone.
      ASSERT_EQ(read_bytes(layout.install_dir / item.path), i % 2 == 0 ? "old " + item.path : "<absent>");
      ASSERT_EQ(read_bytes(staged_path(layout.staging_dir, item)), "new " + item.path);
    }
  }
}

TEST_F(InstallerTest, FailedRenameIntoPlaceRestoresTheBackup) {
  install_old({{"a.pak", "old a"}});
  const PlanItem item = stage("a.pak", "new a");
  const fs::path staged_file = staged(item);
  // The source here is the staged file, so the fault strikes the second half of a replacement,
  // when the old a.pak has already been moved into the backup.
  ops_.add({FileOp::RenameUnflushed,
            0,
            [staged_file](const fs::path& from) { return from == staged_file; },
            {},
            std::make_error_code(std::errc::no_space_on_device)});

  auto result = install_plan(layout_.install_dir, plan_, ops_);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), LauncherError::Kind::InstallFailed);
  EXPECT_EQ(read_bytes(game("a.pak")), "old a");
  EXPECT_EQ(read_bytes(staged_file), "new a");
}

TEST_F(InstallerTest, DeleteEntriesOnlyRemoveFilesInsideTheFolder) {
  testing::TempDir outside;
  testing::write_file(outside.path() / "victim.pak", "keep me");
  testing::write_file(outside.path() / "linked/inner.pak", "keep me too");
  install_old({{"data/old.pak", "old"}, {"data/folder/x.pak", "x"}});
  // The links come after install_old because the folders they are created in must already exist.
  fs::create_symlink(outside.path() / "linked", game("mods"));
  fs::create_symlink(outside.path() / "victim.pak", game("data/link.pak"));
  // Of the six entries only two count. The missing file, the real folder, the file reached through
  // the linked folder mods and the repeated data/old.pak are passed over without failing the
  // install.
  plan_deletes({"data/old.pak", "data/missing.pak", "data/folder", "mods/inner.pak", "data/link.pak", "data/old.pak"});

  auto result = install_plan(layout_.install_dir, plan_, ops_);

  ASSERT_TRUE(result.has_value()) << result.error().message();
  // data/old.pak once, and the link itself (never what it points to).
  EXPECT_EQ(result->files_deleted, 2u);
  EXPECT_FALSE(fs::exists(game("data/old.pak")));
  // is_symlink looks at the link itself, whereas exists would follow it to the target.
  EXPECT_FALSE(fs::is_symlink(game("data/link.pak")));
  EXPECT_EQ(read_bytes(game("data/folder/x.pak")), "x");
  EXPECT_EQ(read_bytes(outside.path() / "victim.pak"), "keep me");
  EXPECT_EQ(read_bytes(outside.path() / "linked/inner.pak"), "keep me too");
}

TEST_F(InstallerTest, DeleteEntryFailingThePathRuleRollsBack) {
  install_old({{"a.pak", "old a"}, {"b.pak", "old b"}});
  stage("a.pak", "new a");
  plan_deletes({"b.pak", "../escape.pak"});

  auto result = install_plan(layout_.install_dir, plan_, ops_);

  ASSERT_FALSE(result.has_value());
  // The path error's message is wrapped in an install failure, and the valid entry b.pak must not
  // stay deleted either.
  EXPECT_EQ(result.error(), LauncherError::install_failed(LauncherError::invalid_path("../escape.pak").message()));
  EXPECT_EQ(read_bytes(game("a.pak")), "old a");
  EXPECT_EQ(read_bytes(game("b.pak")), "old b");
}

TEST_F(InstallerTest, LeftoverBackupIsClearedFirst) {
  // The stale file is not part of the plan or the old release, so it must vanish with the backup
  // folder and not be restored.
  testing::write_file(layout_.backup_dir / "stale/old.pak", "stale");
  install_old({{"a.pak", "old a"}});
  stage("a.pak", "new a");

  auto result = install_plan(layout_.install_dir, plan_, ops_);

  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_FALSE(fs::exists(layout_.backup_dir));
  EXPECT_EQ(read_bytes(game("a.pak")), "new a");
}

TEST_F(InstallerTest, LeftoverBackupThatCannotBeClearedTouchesNothing) {
  testing::write_file(layout_.backup_dir / "stale/old.pak", "stale");
  install_old({{"a.pak", "old a"}});
  const PlanItem item = stage("a.pak", "new a");
  ops_.fail(FileOp::RemoveTree, 1, std::errc::device_or_resource_busy);

  auto result = install_plan(layout_.install_dir, plan_, ops_);

  ASSERT_FALSE(result.has_value());
  // The text given to file_locked is a description of the backup folder with the system error, in
  // place of a game file's path.
  EXPECT_EQ(result.error(), LauncherError::file_locked(fmt::format(
                                "an old backup in {} ({})", layout_.backup_dir.string(),
                                describe_error(std::make_error_code(std::errc::device_or_resource_busy)))));
  EXPECT_EQ(read_bytes(game("a.pak")), "old a");
  EXPECT_EQ(read_bytes(staged(item)), "new a");
  // Both kinds of rename are counted. Zero calls show that no file was moved at all, which
  // unchanged contents alone could not tell from a successful undo.
  EXPECT_EQ(ops_.calls(FileOp::Rename) + ops_.calls(FileOp::RenameUnflushed), 0u);
}

TEST_F(InstallerTest, FailedUndoIsReportedWithBothErrors) {
  install_old({{"a.pak", "old a"}, {"b.pak", "old b"}, {"c.pak", "old c"}});
  stage("a.pak", "new a");
  stage("b.pak", "new b");
  plan_deletes({"c.pak"});
  const fs::path backup_a = layout_.backup_dir / "a.pak";
  // Another program removes a's backup, then c's deletion is refused.
  FaultRule rule = rename_of("c.pak", std::errc::device_or_resource_busy);
  // The hook runs when the rename of c.pak is attempted. By then a.pak has been replaced and its
  // old version exists only in the backup, so the undo cannot bring it back.
  rule.hook = [backup_a] { fs::remove(backup_a); };
  ops_.add(rule);
  testing::LogCapture log;

  auto result = install_plan(layout_.install_dir, plan_, ops_);

  ASSERT_FALSE(result.has_value());
  const std::string missing = describe_error(std::make_error_code(std::errc::no_such_file_or_directory));
  const std::string rollback_error = "File system error: " + missing;
  // The message joins the error that stopped the install and the one that stopped the undo, so
  // neither is lost.
  EXPECT_EQ(result.error(),
            LauncherError::rollback_failed("c.pak is in use. Close the game and try again.; then: " + rollback_error));
  // One file that cannot be restored must not keep the others from being restored. Only a.pak is
  // missing: its new version was taken out and its old one is gone.
  EXPECT_EQ(read_bytes(game("b.pak")), "old b");
  EXPECT_EQ(read_bytes(game("c.pak")), "old c");
  EXPECT_FALSE(fs::exists(game("a.pak")));
  EXPECT_EQ(log.lines_with("rollback FAILED"),
            std::vector<std::string>{fmt::format("{}[ERROR] rollback FAILED: {}", kInstallerTarget, rollback_error)});
  EXPECT_TRUE(log.lines_with("rollback complete").empty());
}

TEST_F(InstallerTest, UndoDeletesAPlacedFileThatCannotGoBackToStaging) {
  stage("a.pak", "new a");
  PlanItem missing = stage("b.pak", "new b");
  fs::remove(staged(missing));
  // The move back to staging is refused; deleting the placed file still
  // leaves the installation as it was.
  ops_.add({FileOp::Rename, 1, {}, {}, std::make_error_code(std::errc::io_error)});

  auto result = install_plan(layout_.install_dir, plan_, ops_);

  ASSERT_FALSE(result.has_value());
  // The original error comes back, not a rollback failure, since deleting the placed file counts
  // as a successful undo.
  EXPECT_EQ(result.error(), LauncherError::install_failed("staged file missing: b.pak"));
  EXPECT_FALSE(fs::exists(game("a.pak")));
}

TEST_F(InstallerTest, BackupThatCannotBeRemovedAfterSuccessOnlyWarns) {
  install_old({{"a.pak", "old a"}});
  stage("a.pak", "new a");
  // No old backup exists at the start, so the refused removal is the cleanup after the files are
  // in place. The install still counts as a success, and the folder left behind is the case
  // LeftoverBackupIsClearedFirst covers.
  ops_.add({FileOp::RemoveTree, 0, {}, {}, std::make_error_code(std::errc::device_or_resource_busy)});
  testing::LogCapture log;

  auto result = install_plan(layout_.install_dir, plan_, ops_);

  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(read_bytes(game("a.pak")), "new a");
  EXPECT_EQ(log.lines_with("could not remove"),
            std::vector<std::string>{
                fmt::format("{}[WARN] could not remove {}: {}", kInstallerTarget, layout_.backup_dir.string(),
                            describe_error(std::make_error_code(std::errc::device_or_resource_busy)))});
}

}  // namespace
}  // namespace morvane::updater
