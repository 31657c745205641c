/*
 * Runs the process helpers against real child processes: starting them, waiting for them, listing
 * them, making files executable and handing a path to an opener. Most tests start the fake game
 * program, steer it through its arguments, and compare its exit status or the report it wrote with
 * what was asked for. Release files let a test decide when a child may end, so the checks on a
 * running process do not depend on how fast it is.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "game_fixtures.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SpawnProcess, ChildSeesItsArgumentsInOrderAndItsWorkingFolder) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "work dir");
  const fs::path report = dir.path() / "report";
  // Each entry would change if the arguments were joined into one command line or passed through a
  // shell: the space would split, the empty one vanish, the quotes be stripped and $HOME be
  // expanded.
  const std::vector<std::string> arguments = {"--report",    report.string(), "two words", "",
                                              "caf\xc3\xa9", "--quote=\"x\"", "$HOME"};

  auto child = spawn_process({testing::fake_game_program(), arguments, dir.path() / "work dir"});
  ASSERT_TRUE(child.has_value()) << child.error().message();
  // The report is read only after the child has ended, so it cannot be half written.
  ASSERT_EQ(child->wait(), 0);

  auto seen = testing::read_report(report);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->cwd, (dir.path() / "work dir").string());
  EXPECT_EQ(seen->args, arguments);
}

TEST(SpawnProcess, WaitAnswersTheExitCodeOrTheSignalAsAShellWould) {
  // A normal exit gives its own code up to 255; death by a signal gives 128 plus the signal
  // number, so a crash with SIGSEGV, 11 on Linux, gives 139.
  const struct {
    std::vector<std::string> arguments;
    std::int32_t status;
  } cases[] = {
      {{}, 0},
      {{"--exit", "3"}, 3},
      {{"--exit", "255"}, 255},
      {{"--crash"}, 128 + SIGSEGV},
  };
  for (const auto& c : cases) {
    auto child = spawn_process({testing::fake_game_program(), c.arguments, std::nullopt});
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->wait(), c.status) << ::testing::PrintToString(c.arguments);
  }
}

TEST(SpawnProcess, FailsWithTheSystemErrorWhenNothingCanStart) {
  testing::TempDir dir;
  const fs::path not_executable = dir.path() / "plain.txt";
  testing::write_file(not_executable, "#!/bin/sh\nexit 0\n");
  // Replaces the whole mode with 0600. With no execute bit for anyone, starting the file fails
  // with EACCES even for root.
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);

  // The failure must come from spawn_process itself, not as an exit status of a child that never
  // ran the program. A missing working folder and a missing program both give ENOENT.
  const struct {
    const char* name;
    SpawnRequest request;
    int error;
  } cases[] = {
      {"missing program", {dir.path() / "missing", {}, std::nullopt}, ENOENT},
      {"missing working folder", {testing::fake_game_program(), {}, dir.path() / "nowhere"}, ENOENT},
      {"not executable", {not_executable, {}, std::nullopt}, EACCES},
      {"a folder", {dir.path(), {}, std::nullopt}, EACCES},
  };
  for (const auto& c : cases) {
    auto child = spawn_process(c.request);
    ASSERT_FALSE(child.has_value()) << c.name;
    EXPECT_EQ(child.error().value(), c.error) << c.name;
  }
}

TEST(SpawnProcess, RelativeProgramIsFoundFromOurFolderNotTheChildsFolder) {
  testing::TempDir dir;
  const fs::path image = dir.path() / "bin" / "game";
  testing::copy_fake_game(image);
  fs::create_directories(dir.path() / "elsewhere");
  const fs::path report = dir.path() / "report";

  const fs::path previous = fs::current_path();
  // The current folder belongs to the whole process. It is put back before the first ASSERT, which
  // would return from the test and leave later tests in a folder that is about to go.
  fs::current_path(dir.path());
  auto child = spawn_process({"bin/game", {"--report", report.string()}, dir.path() / "elsewhere"});
  fs::current_path(previous);

  ASSERT_TRUE(child.has_value()) << child.error().message();
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(testing::read_report(report)->cwd, (dir.path() / "elsewhere").string());
}

TEST(WaitForProcessExit, AnswersWhetherTheProcessEndedWithinTheLimit) {
  testing::TempDir dir;
  const fs::path release = dir.path() / "release";
  auto child = spawn_process({testing::fake_game_program(), {"--wait-for", release.string()}, std::nullopt});
  ASSERT_TRUE(child.has_value());

  // The release file does not exist yet, so the child is still waiting and the limit runs out.
  EXPECT_FALSE(wait_for_process_exit(child->pid(), 20ms));
  testing::write_file(release, "go");
  // The child has ended here but is not yet collected, and must already count as ended. Waiting by
  // pid must also leave the exit status in place, because wait() below still has to answer 0.
  EXPECT_TRUE(wait_for_process_exit(child->pid(), testing::kGenerousBound));
  const std::uint32_t pid = child->pid();
  EXPECT_EQ(child->wait(), 0);
  // Collected: no such process any more, which counts as ended.
  EXPECT_TRUE(wait_for_process_exit(pid, 0ms));
}

TEST(ProcessSnapshot, ListsARunningChildWithItsImagePath) {
  testing::TempDir dir;
  const fs::path image = dir.path() / "game folder" / "game.exe";
  testing::RunningGame game(image, dir.path() / "release");

  auto processes = process_snapshot();
  ASSERT_TRUE(processes.has_value());
  auto found = std::find_if(processes->begin(), processes->end(), [&](const auto& p) { return p.pid == game.pid(); });
  ASSERT_NE(found, processes->end());
  // The snapshot gives the resolved path, so the expected one is made canonical too; the temporary
  // folder may be reached through a symbolic link.
  EXPECT_EQ(found->image_path, fs::canonical(image).string());

  // Our own process is listed like any other.
  auto own = executable_path();
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(std::any_of(processes->begin(), processes->end(), [&](const auto& p) {
    return p.pid == current_process_id() && p.image_path == own->string();
  }));
}

TEST(ProcessSnapshot, ReportsAnImageDeletedWhileRunningAtItsOldPath) {
  testing::TempDir dir;
  const fs::path image = dir.path() / "game.exe";
  testing::RunningGame game(image, dir.path() / "release");
  // Must come before the removal, as fs::canonical throws for a path that does not exist.
  const std::string old_path = fs::canonical(image).string();
  fs::remove(image);

  auto processes = process_snapshot();
  ASSERT_TRUE(processes.has_value());
  auto found = std::find_if(processes->begin(), processes->end(), [&](const auto& p) { return p.pid == game.pid(); });
  ASSERT_NE(found, processes->end());
  // On Linux the kernel's link to a deleted image ends in " (deleted)"; the path expected here has
  // no such suffix.
  EXPECT_EQ(found->image_path, old_path);
}

TEST(MakeExecutable, AddsTheOwnersExecuteBitAndKeepsTheRest) {
  testing::TempDir dir;
  // Only the owner's execute bit, 0100, is added: 0644 becomes 0744, group and others stay as they
  // were, and 0755 does not change.
  const struct {
    fs::perms before;
    fs::perms after;
  } cases[] = {
      {fs::perms(0644), fs::perms(0744)},
      {fs::perms(0600), fs::perms(0700)},
      {fs::perms(0755), fs::perms(0755)},
      {fs::perms(0444), fs::perms(0544)},
  };
  for (const auto& c : cases) {
    const fs::path file = dir.path() / "file";
    testing::write_file(file, "x");
    fs::permissions(file, c.before);
    ASSERT_TRUE(make_executable(file).has_value());
    EXPECT_EQ(fs::status(file).permissions(), c.after) << static_cast<int>(c.before);
    fs::permissions(file, fs::perms(0644));
    fs::remove(file);
  }
  auto missing = make_executable(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().value(), ENOENT);
}

/// A stand-in for the desktop's opener: records its argument, then ends
/// with `exit_code`.
fs::path write_opener(const fs::path& folder, int exit_code) {
  const fs::path script = folder / "opener.sh";
  // printf '%s' adds no newline and "$1" keeps spaces together, so the record equals the argument
  // byte for byte. It is written before the exit, so a failing opener leaves it too.
  testing::write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (folder / "opened").string() + "\"\nexit " +
                                  std::to_string(exit_code) + "\n");
  fs::permissions(script, fs::perms(0755));
  return script;
}

TEST(OpenWithDefaultHandler, HandsThePathToTheOpenerAndReportsItsFailure) {
  testing::TempDir dir;
  const struct {
    const char* name;
    std::optional<int> opener_exit;  ///< absent: the opener does not exist
    bool ok;
    std::string error_part;
  } cases[] = {
      {"opener succeeds", 0, true, ""},
      {"opener fails", 4, false, "could not open /some folder/with space (exit code 4)"},
      {"no opener", std::nullopt, false, "No such file or directory"},
  };
  for (const auto& c : cases) {
    // Clears the record of the round before, which could otherwise pass for this one's. In the
    // first round there is nothing to remove, which fs::remove accepts.
    fs::remove(dir.path() / "opened");
    // Tests whether a code is present, not its value, so exit code 0 still gets a script.
    const fs::path opener = c.opener_exit ? write_opener(dir.path(), *c.opener_exit) : dir.path() / "no-opener";
    testing::ScopedEnv env("MORVANE_OPENER", opener.string());

    auto opened = open_with_default_handler("/some folder/with space");
    EXPECT_EQ(opened.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_NE(opened.error().find(c.error_part), std::string::npos) << c.name << ": " << opened.error();
    }
    if (c.opener_exit) {
      // Checked for exit code 4 as well: the opener received the path unchanged, spaces included,
      // even though it then reported failure.
      EXPECT_EQ(platform::read_file(dir.path() / "opened"), "/some folder/with space") << c.name;
    }
  }
}

}  // namespace
}  // namespace morvane::platform
