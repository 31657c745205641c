/*
 * Calls the folder-opening commands through a router and checks the folder created, the path
 * handed to the desktop opener and the answer. Environment variables point the data folder and the
 * opener into a temporary folder, so no real desktop is involved. A test writes settings.json or
 * the opener's exit code, calls a command, then reads what the opener script recorded. The last
 * test skips the router and passes a missing data folder directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "foundation/product.hpp"
#include "launcher/app_paths.hpp"
#include "launcher/commands/diagnostics.hpp"
#include "launcher/commands/router.hpp"
#include "launcher/commands/settings.hpp"
#include "launcher/diagnostics.hpp"
#include "launcher/launcher_state.hpp"
#include "platform/platform.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"
#include "support/test_services.hpp"

namespace morvane::commands {
namespace {

namespace fs = std::filesystem;

/// The folder commands over a private local data folder, with the desktop
/// opener replaced by a script that appends its argument to a file and
/// ends with the exit code stored beside it.
class OpenFolders : public ::testing::Test {
 protected:
  OpenFolders() {
    // The script reads the exit code each time it runs, so a test can change it without rewriting
    // the script. Each run appends one line, so a second, unwanted run would show up in opened().
    testing::write_file(opener(), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + opened_file().string() +
                                      "\"\nexit $(cat \"" + (dir_.path() / "exit-code").string() + "\")\n");
    fs::permissions(opener(), fs::perms(0755));
    opener_exits_with(0);
    register_diagnostics_commands(router_, testing::system_files());
    const auto services = testing::test_services();
    register_settings_commands(router_, services.settings, services.install_folder(), testing::system_files());
  }

  fs::path opener() const { return dir_.path() / "opener.sh"; }
  fs::path opened_file() const { return dir_.path() / "opened"; }
  fs::path data() const { return dir_.path() / "data" / product::kAppIdentifier; }
  void opener_exits_with(int code) { testing::write_file(dir_.path() / "exit-code", std::to_string(code)); }
  // A missing record reads as empty: the opener has not run.
  std::string opened() const { return platform::read_file(opened_file()).value_or(""); }

  CallAnswer call(std::string_view command) { return router_.call(command, Json::object(), context_); }

  testing::TempDir dir_;
  // Both variables are built from `dir_`, so it has to be declared before them; they are set
  // before the constructor body registers the commands.
  testing::ScopedEnv xdg_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  testing::ScopedEnv opener_env_{"MORVANE_OPENER", opener().string()};
  LauncherState state_;
  testing::RecordingSink events_;
  CommandContext context_{state_, events_};
  Router router_;
};

TEST_F(OpenFolders, CreateTheFolderThenShowIt) {
  // The space in the name shows whether the path reaches the opener as one argument.
  const fs::path game = dir_.path() / "games" / "Brenik Morvane";
  testing::write_file(data() / "settings.json", Json{{"installDir", game.string()}}.dump());
  const struct {
    const char* command;
    fs::path folder;
  } cases[] = {
      {"open_logs_directory", data() / "logs"},
      {"open_install_directory", game},
  };
  for (const auto& c : cases) {
    // The script appends, so the previous case's line has to go before an exact comparison.
    fs::remove(opened_file());
    ASSERT_FALSE(fs::exists(c.folder));
    const CallAnswer answer = call(c.command);
    ASSERT_TRUE(answer.ok) << c.command << ": " << answer.value.dump();
    EXPECT_EQ(answer.value, Json(nullptr));
    EXPECT_TRUE(fs::is_directory(c.folder)) << c.command;
    EXPECT_EQ(opened(), c.folder.string() + "\n") << c.command;
  }
}

// The cases build on each other: exit code 3 is still set in the second, so its "io" answer shows
// that creating the folder failed before the opener's result mattered.
TEST_F(OpenFolders, FailuresCarryTheirCodes) {
  const fs::path blocker = dir_.path() / "a file";
  testing::write_file(blocker, "x");
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string code;
    std::string message_part;
  } cases[] = {
      {"opener fails", [&] { opener_exits_with(3); }, "other", "(exit code 3)"},
      {"folder cannot be created",
       [&] {
         // The parent of the configured folder is a regular file, so creating it fails with
         // ENOTDIR, which is 20 on Linux.
         testing::write_file(data() / "settings.json", Json{{"installDir", (blocker / "game").string()}}.dump());
       },
       "io", "(os error 20)"},
  };
  for (const auto& c : cases) {
    c.arrange();
    const CallAnswer answer = call("open_install_directory");
    ASSERT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.value["code"], c.code) << c.name;
    EXPECT_NE(answer.value["message"].get<std::string>().find(c.message_part), std::string::npos)
        << c.name << ": " << answer.value.dump();
  }
}

TEST(OpenLogsDirectory, WithoutADataFolderNamesTheMissingLogFolder) {
  auto shown = diagnostics::open_logs_directory(testing::system_files(), std::nullopt);
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error().code(), "other");
  EXPECT_TRUE(shown.error().message().starts_with("no log dir: ")) << shown.error().message();
}

}  // namespace
}  // namespace morvane::commands
