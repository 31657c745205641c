/*
 * Drives the command that sets the install folder through a router, with real files below a
 * temporary folder and a private data folder. A call goes through fixed stages: refuse while busy
 * or for a path that is not absolute, choose and create the folder, prove that it can be written
 * to, save it, then log it. The cases stop the command at each of these and check the answer
 * together with what was or was not left on disk. Settings are read back through a separate store,
 * so the checks see what was really saved.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "foundation/log.hpp"
#include "foundation/product.hpp"
#include "launcher/commands/router.hpp"
#include "launcher/commands/settings.hpp"
#include "launcher/log_file_sink.hpp"
#include "launcher/settings.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "support/faulty_file_ops.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"
#include "support/test_services.hpp"

namespace morvane::commands {
namespace {

namespace fs = std::filesystem;

// Starts with a full stop because it is appended directly to the system's reason in the message.
constexpr std::string_view kNotWritableAdvice = ". Pick a folder you own, not one under Program Files.";

/// A router with the settings commands over a private local data folder,
/// logging into a file of its own.
class SetInstallDirectory : public ::testing::Test {
 protected:
  SetInstallDirectory() {
    register_settings_commands(router_, services_.settings, services_.install_folder(), testing::system_files());
    log::init({.file = log::log_file_in(dir_.path() / "logs", testing::system_files()), .console = log::Console::None});
  }
  // Runs before the members are destroyed, so logging lets go of its file while the temporary
  // folder still exists, and later tests do not log into a deleted folder.
  ~SetInstallDirectory() override { log::init({.file = nullptr, .console = log::Console::None}); }

  CallAnswer call(const std::string& path) {
    return router_.call("set_install_directory", Json{{"path", path}}, context_);
  }

  fs::path settings() const { return dir_.path() / "data" / product::kAppIdentifier / "settings.json"; }
  // Opens a new store on each call, so the value comes from the settings file and not from an
  // object the command has used.
  std::optional<Json> saved_folder() const {
    return SettingsStore(settings(), testing::system_files()).get("installDir");
  }
  // A missing log reads as empty text, which lets a test look for the absence of a line without
  // first checking for the file.
  std::string log_text() const {
    auto bytes = platform::read_file(dir_.path() / "logs" / "morvane-launcher.log");
    return bytes ? *bytes : std::string();
  }

  testing::TempDir dir_;
  // The order of these members matters: the variable needs dir_ for its value and has to be set
  // before the services are built, so that they find the private data folder and not the user's
  // own.
  testing::ScopedEnv xdg_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  const commands::Services services_ = testing::test_services();
  LauncherState state_;
  testing::RecordingSink events_;
  CommandContext context_{state_, events_};
  Router router_;
};

TEST_F(SetInstallDirectory, ChoosesCreatesSavesAndLogsTheFolder) {
  const fs::path root = dir_.path() / "picks";
  const fs::path beyond_ascii = root / platform::path_from_utf8("Spiele – Über 游戏");
  // picked is what the user chose and used is what the command must settle on. An empty or missing
  // folder is used as it is, and so is one marked as an installation by a folder named .launcher
  // or a file named files.sig. Other content leads to a game folder inside, so that the game's
  // files do not mix with the user's: "docs" holding notes.txt gives a subfolder of "docs".
  const struct {
    const char* name;
    fs::path picked;
    std::function<void(const fs::path&)> arrange;
    fs::path used;
  } cases[] = {
      {"empty folder is used as it is", root / "empty", [](const fs::path& p) { fs::create_directories(p); },
       root / "empty"},
      {"missing folder is created and used", root / "new" / "deeper", [](const fs::path&) {}, root / "new" / "deeper"},
      {"a name beyond ASCII is the same text on disk, in the settings, the answer and the log", beyond_ascii,
       [](const fs::path&) {}, beyond_ascii},
      {"folder holding a state folder is used as it is", root / "state",
       [](const fs::path& p) {
         // The marker counts only as a folder. The game file beside it shows that other content no
         // longer matters once the marker is there.
         fs::create_directories(p / ".launcher");
         testing::write_file(p / "game.exe", "x");
       },
       root / "state"},
      {"folder holding files.sig is used as it is", root / "sig",
       [](const fs::path& p) {
         // This marker counts only as a file; the last two cases swap the kinds and must be
         // treated as ordinary content.
         testing::write_file(p / "files.sig", "x");
         testing::write_file(p / "game.exe", "x");
       },
       root / "sig"},
      {"folder with other content gets a game folder inside", root / "docs",
       [](const fs::path& p) { testing::write_file(p / "notes.txt", "x"); }, root / "docs" / "Brenik Morvane"},
      {"a file named .launcher is no installation", root / "file-state",
       [](const fs::path& p) { testing::write_file(p / ".launcher", "x"); }, root / "file-state" / "Brenik Morvane"},
      {"a folder named files.sig is no installation", root / "folder-sig",
       [](const fs::path& p) { fs::create_directories(p / "files.sig"); }, root / "folder-sig" / "Brenik Morvane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Prepares the disk before the call. The cases share one fixture, so each successful call
    // overwrites the folder saved by the one before.
    c.arrange(c.picked);
    auto answer = call(c.picked.native());
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, Json(c.used.native()));
    EXPECT_TRUE(fs::is_directory(c.used));
    // The write test leaves no file behind in the folder.
    EXPECT_FALSE(fs::exists(c.used / ".launcher-write-test"));
    EXPECT_EQ(saved_folder(), Json(c.used.native()));
    // The first call gives a function and the second runs it, so this reads the folder as the
    // other commands would after the change.
    EXPECT_EQ(services_.install_folder()(), c.used);
    EXPECT_NE(log_text().find("[morvane_launcher_lib::commands::settings][INFO] install directory set to " +
                              c.used.native() + "\n"),
              std::string::npos)
        << log_text();
  }
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(SetInstallDirectory, RefusesAPathThatIsNotAbsolute) {
  const fs::path cut_short = dir_.path() / "nul";
  // Neither the tilde nor the leading space is interpreted: both paths are refused as written. The
  // last path starts out absolute but has a zero byte in the middle, where system calls would stop
  // reading and see only the part before it.
  const std::string cases[] = {"games", "", "./games", "~/games", " /games", cut_short.native() + '\0' + "/x"};
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    auto answer = call(path);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, (Json{{"code", "invalid-path"}, {"message", "Invalid file path in manifest: " + path}}));
  }
  EXPECT_FALSE(fs::exists(settings()));
  // Had the text been cut at the zero byte, this folder would have been created.
  EXPECT_FALSE(fs::exists(cut_short));
}

TEST_F(SetInstallDirectory, RefusesWhileALongOperationRunsWithoutTakingTheFlag) {
  const fs::path picked = dir_.path() / "pick";
  {
    // Holds the busy flag until the end of this block, as a long operation would.
    auto operation = state_.try_begin_operation();
    ASSERT_TRUE(operation.has_value());
    auto answer = call(picked.native());
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, (Json{{"code", "busy"}, {"message", "Another operation is already in progress"}}));
    EXPECT_FALSE(fs::exists(picked));
    EXPECT_FALSE(fs::exists(settings()));
  }
  // The refused call must not have taken or kept the flag: once the holder is gone the state is
  // free, and the same path is accepted.
  EXPECT_FALSE(state_.is_busy());
  EXPECT_TRUE(call(picked.native()).ok);
}

TEST_F(SetInstallDirectory, UncreatableOrUnwritableFolderIsPermissionDeniedAndKeepsTheSetting) {
  const fs::path file = dir_.path() / "a-file";
  const fs::path blocked = dir_.path() / "blocked";
  testing::write_file(file, "x");
  // Marks the folder as an installation so that it is used as it is. Without the marker, its
  // content would lead to a game folder inside, and the write test would run there and succeed.
  fs::create_directories(blocked / ".launcher");
  // A folder under the name of the write test's file makes opening that file fail with "Is a
  // directory", even for root.
  fs::create_directories(blocked / ".launcher-write-test");
  // An earlier choice, so that the loop can tell a kept setting from one that was overwritten or
  // removed.
  ASSERT_TRUE(SettingsStore(settings(), testing::system_files()).set("installDir", "/old").has_value());

  // The path in the message is the one that could not be created. For a picked file that is the
  // game folder below it, because a file is neither an empty folder nor an installation.
  const struct {
    const char* name;
    fs::path picked;
    std::string detail;
  } cases[] = {
      {"folder below a file", file / "sub", (file / "sub").native() + ": Not a directory (os error 20)"},
      {"a file is picked", file, (file / "Brenik Morvane").native() + ": Not a directory (os error 20)"},
      {"write test fails", blocked,
       blocked.native() + " is not writable (Is a directory (os error 21))" + std::string(kNotWritableAdvice)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call(c.picked.native());
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, (Json{{"code", "permission-denied"}, {"message", "Permission denied: " + c.detail}}));
    EXPECT_EQ(saved_folder(), Json("/old"));
  }
  EXPECT_TRUE(fs::is_directory(blocked / ".launcher-write-test")) << "only the command's own probe is removed";
}

TEST_F(SetInstallDirectory, ReadOnlyFolderIsNotWritable) {
  const fs::path picked = dir_.path() / "read-only";
  fs::create_directories(picked);
  fs::permissions(picked, fs::perms::owner_read | fs::perms::owner_exec);
  // Tries what the command will try. If the write succeeds in spite of the permissions, the
  // refusal cannot be produced here and the test is skipped.
  if (std::ofstream(picked / "probe")) {
    GTEST_SKIP() << "this user may write into read-only folders (running as root)";
  }
  auto answer = call(picked.native());
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.value["code"], "permission-denied");
  EXPECT_EQ(answer.value["message"], "Permission denied: " + picked.native() +
                                         " is not writable (Permission denied (os error 13))" +
                                         std::string(kNotWritableAdvice));
  // The write test comes before saving, so a refused folder creates no settings file.
  EXPECT_FALSE(fs::exists(settings()));
}

// The same refusal reached through the file operations the command is
// handed, so that it is shown whoever runs the tests (root writes anywhere).
TEST_F(SetInstallDirectory, AWriteTheSystemRefusesMakesTheFolderNotWritable) {
  testing::FaultyFileOps files(dir_.path());
  // Makes opening a file for writing fail with the same error that a read-only folder gives, so
  // the expected message matches that of the test above.
  files.fail(testing::FileOp::OpenForWriting, 1, std::errc::permission_denied);
  testing::FactoryOf file_ops(files);
  // A separate router, because the fixture's own is already bound to the real file operations.
  // Services, state and context are shared with it.
  Router router;
  register_settings_commands(router, services_.settings, services_.install_folder(), file_ops);
  const fs::path picked = dir_.path() / "refused";
  auto answer = router.call("set_install_directory", Json{{"path", picked.native()}}, context_);
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.value["code"], "permission-denied");
  EXPECT_EQ(answer.value["message"], "Permission denied: " + picked.native() +
                                         " is not writable (Permission denied (os error 13))" +
                                         std::string(kNotWritableAdvice));
  EXPECT_FALSE(fs::exists(settings()));
}

TEST_F(SetInstallDirectory, StoreFailureIsOtherAndTheCreatedFolderStays) {
  fs::path temp = settings();
  // The settings are first written to a temporary file beside the real one, named after the
  // process: for pid 4242 it is settings.json.4242.tmp. A folder under that name makes the save
  // fail at this late stage, after the choice and the write test have passed.
  temp += "." + std::to_string(platform::current_process_id()) + ".tmp";
  fs::create_directories(temp);
  const fs::path picked = dir_.path() / "new";
  auto answer = call(picked.native());
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, (Json{{"code", "other"},
                                {"message", "cannot save " + settings().native() + ": Is a directory (os error 21)"}}));
  // The folder is created before the setting is saved, and a failed save does not remove it again.
  EXPECT_TRUE(fs::is_directory(picked));
  EXPECT_EQ(saved_folder(), std::nullopt);
  // The log line is written only after a successful save, so it must be absent here.
  EXPECT_EQ(log_text().find("install directory set to"), std::string::npos);
}

}  // namespace
}  // namespace morvane::commands
