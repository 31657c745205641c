/*
 * Exercises the process-wide logging facility: init() chooses a file sink and a console mode, and
 * the level functions then write formatted lines to both. Because that choice is global, the
 * fixture resets it after each of its tests, and the behaviour before any init() is checked in a
 * separate process. The tests read the log file back to check line format, thread behaviour and
 * switching of destinations. The last one checks where the log folder is placed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.hpp"
#include "launcher/app_paths.hpp"
#include "launcher/log_file_sink.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace morvane::log {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "morvane_launcher_lib::test";

/// Points the facility at nothing when a test ends, so later tests in the
/// same process do not write into a removed folder.
class LogFacility : public ::testing::Test {
 protected:
  // A destructor body runs before the members are destroyed, so the facility lets go of the file
  // while dir_ still exists.
  ~LogFacility() override { init({.file = nullptr, .console = Console::None}); }

  fs::path file() const { return dir_.path() / "logs" / "morvane-launcher.log"; }
  std::string file_text() const {
    // An unreadable file counts as empty, so a log that was never created shows up as a wrong line
    // count.
    auto bytes = platform::read_file(file());
    return bytes ? *bytes : std::string();
  }
  std::vector<std::string> file_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(file_text());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  testing::TempDir dir_;
};

TEST_F(LogFacility, WritesTheSameLinesToConsoleAndFileAndDropsDebug) {
  init({.file = log_file_in(dir_.path() / "logs", testing::system_files()), .console = Console::Stderr});
  ::testing::internal::CaptureStderr();
  info(kTarget, "Morvane Launcher v{} starting", "0.0.3");
  debug(kTarget, "not shown {}", 1);
  trace(kTarget, "not shown {}", 2);
  warn(kTarget, "{} files left", 3);
  error(kTarget, "failed: {}", "disk full");
  const std::string console = ::testing::internal::GetCapturedStderr();

  // Compared byte for byte, so both outputs must agree on time stamps and line ends as well as on
  // the messages.
  EXPECT_EQ(console, file_text());
  const std::vector<std::string> lines = file_lines();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"INFO", "Morvane Launcher v0.0.3 starting"},
      {"WARN", "3 files left"},
      {"ERROR", "failed: disk full"},
  };
  ASSERT_EQ(lines.size(), expected.size()) << file_text();
  // Groups 1 to 6 are the date and time, 7 the target, 8 the level and 9 the message.
  const std::regex shape(
      R"(\[(\d{4})-(\d{2})-(\d{2})\]\[(\d{2}):(\d{2}):(\d{2})\]\[([^\]]+)\]\[([A-Z]+)\] (.*))");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, shape)) << lines[i];
    EXPECT_EQ(match[7].str(), kTarget);
    EXPECT_EQ(match[8].str(), expected[i].first);
    EXPECT_EQ(match[9].str(), expected[i].second);
  }
}

TEST_F(LogFacility, RecordsFromManyThreadsStayWholeLines) {
  init({.file = log_file_in(dir_.path() / "logs", testing::system_files()), .console = Console::None});
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  {
    // The jthreads join when this vector goes out of scope, so all records have been logged before
    // the file is read.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      // The writer number is captured by value because the loop variable changes while the threads
      // run.
      writers.emplace_back([t] {
        for (int i = 0; i < kRecords; ++i) info(kTarget, "writer {} record {}", t, i);
      });
    }
  }
  const std::regex shape(R"(\[[-\d]{10}\]\[[:\d]{8}\]\[morvane_launcher_lib::test\]\[INFO\] )"
                         R"(writer (\d) record (\d+))");
  // Missing entries start at 0, the first record number, so a lost, repeated or swapped record
  // breaks the count.
  std::map<int, int> next_record;
  for (const std::string& line : file_lines()) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
    const int writer = std::stoi(match[1]);
    // Each writer's records arrive whole and in its own order.
    EXPECT_EQ(std::stoi(match[2]), next_record[writer]++);
  }
  // Catches records lost at the end, which the loop above cannot see: a writer cut off after
  // record 149 would still be in order there, but leaves 150 here instead of 200.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next_record[t], kRecords) << t;
}

TEST_F(LogFacility, ReinitialisingMovesRecordsToTheNewDestination) {
  init({.file = log_file_in(dir_.path() / "first", testing::system_files()), .console = Console::None});
  info(kTarget, "one");
  init({.file = log_file_in(dir_.path() / "logs", testing::system_files()), .console = Console::None});
  info(kTarget, "two");
  init({.file = nullptr, .console = Console::None});
  info(kTarget, "three");

  auto first = platform::read_file(dir_.path() / "first" / "morvane-launcher.log");
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->ends_with("] one\n")) << *first;
  EXPECT_TRUE(file_text().ends_with("] two\n")) << file_text();
  // A single line shows that "one" stayed in the first file and that "three" was dropped once the
  // file was null.
  EXPECT_EQ(file_lines().size(), 1u);
}

TEST(LogFacilityDeathTest, RecordsBeforeInitGoToStandardError) {
  // A fresh process, so that nothing has initialised the facility yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is matched against what the child process wrote to standard error; exit code 0
  // shows that logging this early does not end the process.
  EXPECT_EXIT(
      {
        info(kTarget, "before {}", "init");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), R"(\]\[morvane_launcher_lib::test\]\[INFO\] before init)");
}

TEST(AppPaths, LogsLiveUnderTheApplicationIdentifier) {
  // Setting the variable makes the expected paths independent of the home folder of whoever runs
  // the test.
  testing::ScopedEnv xdg("XDG_DATA_HOME", "/tmp/xdg-data");
  EXPECT_EQ(app_data_dir(), fs::path("/tmp/xdg-data/com.brenikmorvane.launcher"));
  EXPECT_EQ(logs_dir(), fs::path("/tmp/xdg-data/com.brenikmorvane.launcher/logs"));
}

}  // namespace
}  // namespace morvane::log
