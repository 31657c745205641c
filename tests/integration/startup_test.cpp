/*
 * Starts logging into a temporary folder, resolves the endpoints, writes the startup report and
 * reads the first two lines back from the log file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "foundation/log.hpp"
#include "launcher/config.hpp"
#include "launcher/log_file_sink.hpp"
#include "launcher/startup.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace morvane {
namespace {

TEST(Startup, FirstTwoLogLinesAreTheStartingLineAndTheEndpointReport) {
  testing::TempDir dir;
  log::init({log::log_file_in(dir.path(), testing::system_files()), log::Console::None});
  // Runs with logging already on, so a line logged here would come before the starting line and
  // fail the test.
  const auto endpoints = config::process_endpoints(config::Program::Window, testing::system_files());
  log_startup_report(endpoints);
  log::init({nullptr, log::Console::None});  // let go of the file

  std::ifstream file(dir.path() / "morvane-launcher.log");
  std::string first, second;
  ASSERT_TRUE(std::getline(file, first));
  ASSERT_TRUE(std::getline(file, second));
  // Fixes the shape of date, time, target and level, but not their moment, which changes with each
  // run.
  const std::regex prefix(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[morvane_launcher_lib\]\[INFO\] )");
  EXPECT_TRUE(std::regex_search(first, prefix)) << first;
  EXPECT_TRUE(first.ends_with("] Morvane Launcher v0.0.3 starting")) << first;
  EXPECT_TRUE(std::regex_search(second, prefix)) << second;
  EXPECT_TRUE(second.ends_with("] " + config::endpoint_report(endpoints))) << second;
}

}  // namespace
}  // namespace morvane
