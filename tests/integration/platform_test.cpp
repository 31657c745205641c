/*
 * Checks the platform helpers against real files, the running program and real environment
 * variables. Each test sets up its own input, a temporary folder or scoped variables, and compares
 * what the helper returns, covering the fallback and failure answers too.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/error.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

namespace morvane::platform {
namespace {

TEST(Platform, ReadFileReturnsBytesOrConvertibleError) {
  testing::TempDir dir;
  auto path = dir.path() / "a.bin";
  // The length 7 is needed: without it the string would end at the leading zero byte. The
  // temporary stream closes at the semicolon, so the bytes are written before the read.
  std::ofstream(path, std::ios::binary) << std::string("\0\xff tail", 7);
  auto text = read_file(path);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, std::string("\0\xff tail", 7));

  auto missing = read_file(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(LauncherError::from_file_error(missing.error()).code(), "io");
}

TEST(Platform, ExecutablePathIsTheRunningTestProgram) {
  auto path = executable_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->filename(), "integration_tests");
}

TEST(Platform, LocalDataDirFollowsXdgDataHome) {
  testing::ScopedEnv xdg("XDG_DATA_HOME", "/tmp/xdg-data");
  EXPECT_EQ(local_data_dir(), std::filesystem::path("/tmp/xdg-data"));
  // A relative value counts as unset, so the answer falls back to HOME.
  testing::ScopedEnv relative("XDG_DATA_HOME", "relative/ignored");
  testing::ScopedEnv home("HOME", "/home/player");
  EXPECT_EQ(local_data_dir(), std::filesystem::path("/home/player/.local/share"));
}

TEST(Platform, EnvironmentValuesThatAreNotUnicodeCountAsUnset) {
  testing::ScopedEnv bad("MORVANE_TEST_VALUE", "\xff\xfe");
  EXPECT_FALSE(environment_variable("MORVANE_TEST_VALUE").has_value());
  testing::ScopedEnv good("MORVANE_TEST_VALUE", "caf\xc3\xa9");
  EXPECT_EQ(environment_variable("MORVANE_TEST_VALUE"), "caf\xc3\xa9");
}

}  // namespace
}  // namespace morvane::platform
