/*
 * Tests safe_relative_path, which turns a path from a manifest into a relative filesystem path or
 * refuses it. One table holds names that must pass unchanged, many of them close to a forbidden
 * form, and the other holds names that must be refused with the original text in the error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "engine/plan/verifier.hpp"

namespace morvane::updater {
namespace {

// The char8_t view tells the path that the text is UTF-8. A plain char string would be read in the
// system's code page on Windows.
std::filesystem::path native(std::u8string_view text) { return std::filesystem::path(text); }

TEST(SafeRelativePath, AcceptsOrdinaryNamesKeepingCaseAndUnicode) {
  // A device name counts when it is the whole part before a segment's first dot. COM0, COM10, NULL
  // and CONSOLE are therefore ordinary, and in x.CON the device name is merely the extension,
  // whereas aux.tar.gz in the next test is refused.
  const std::pair<std::string_view, std::filesystem::path> cases[] = {
      {"bin/game.exe", std::filesystem::path("bin") / "game.exe"},
      {"Data/Maps/a b.pak", std::filesystem::path("Data") / "Maps" / "a b.pak"},
      {"readme", "readme"},
      {"a..b/c", std::filesystem::path("a..b") / "c"},
      {"con_x/file", std::filesystem::path("con_x") / "file"},
      {"COM0.txt", "COM0.txt"},
      {"COM10", "COM10"},
      {"LPT0", "LPT0"},
      {"NULL.dat", "NULL.dat"},
      {"\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt", native(u8"файл.txt")},
      {".hidden/.config", std::filesystem::path(".hidden") / ".config"},
      {"a/...b", std::filesystem::path("a") / "...b"},
      {"CONSOLE.log", "CONSOLE.log"},
      {"x.CON", "x.CON"},
      // the launcher's own folder only counts as the first segment
      {"mods/.launcher/x", std::filesystem::path("mods") / ".launcher" / "x"},
      {".launcher2/x", std::filesystem::path(".launcher2") / "x"},
  };
  for (const auto& [manifest_path, expected] : cases) {
    SCOPED_TRACE(manifest_path);
    auto path = safe_relative_path(manifest_path);
    ASSERT_TRUE(path.has_value()) << path.error().message();
    EXPECT_EQ(*path, expected);
    EXPECT_TRUE(path->is_relative());
  }
}

TEST(SafeRelativePath, RefusesEscapesForbiddenCharactersAndDeviceNames) {
  // clang-format off
  const std::string_view cases[] = {
      // structure
      "", "/bin/game.exe", "bin\\game.exe", "C:/game.exe", "data:stream", "a//b", "bin/", "./bin", "bin/./x",
      "../x", "a/../b", "..", ".", "/", "a/..", "//server/share/x",
      // characters
      "a\tb", "bin/a\x01", "a\x7f", std::string_view("a\0b", 3), "a\"b", "a*b", "a<b", "a>b", "a?b", "a|b",
      "name ", "dir /x", "file.", "dir./x", "a/.../b",
      // device names, with or without extension, in any case, at any depth
      "CON", "con", "Con.txt", "aux.tar.gz", "nul", "PRN.log", "COM1", "com9.dat", "LPT3", "dir/lpt1/x",
      // not UTF-8
      "a\xff.txt", "\xc0\xaf..",
      // inside the launcher's own folder, in any letter case
      ".launcher", ".launcher/applying", ".launcher/installed.json", ".launcher/staging/a.pak",
      ".Launcher/backup/x", ".LAUNCHER/x",
  };
  // clang-format on
  for (std::string_view manifest_path : cases) {
    // PrintToString escapes control characters and zero bytes, which keeps the trace of such a
    // case readable.
    SCOPED_TRACE(::testing::PrintToString(std::string(manifest_path)));
    auto path = safe_relative_path(manifest_path);
    ASSERT_FALSE(path.has_value()) << *path;
    // The error must carry the refused text whole. Building the string from the view keeps its
    // length, so "a\0b" stays three bytes long.
    EXPECT_EQ(path.error(), LauncherError::invalid_path(std::string(manifest_path)));
  }
}

}  // namespace
}  // namespace morvane::updater
