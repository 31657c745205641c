// Paths made from UTF-8 text and shown as UTF-8 text, on real files: the
// name a manifest, the settings or the page give is the name on disk, and
// the name read back from disk is the text shown.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_ops.hpp"
#include "platform/path_text.hpp"
#include "support/temp_dir.hpp"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> listed_names(FileOps& files, const fs::path& folder) {
  std::vector<std::string> names;
  auto entries = files.list_folder(folder);
  if (!entries) return names;
  for (const FolderEntry& entry : *entries) names.push_back(entry.name);
  std::ranges::sort(names);
  return names;
}

TEST(PathText, NonAsciiNamesAreTheSameTextOnDiskAndBack) {
  testing::TempDir dir;
  const auto files = confined_file_ops(dir.path());
  const std::string names[] = {
      "plain.txt",
      "Sch\xc3\xb6n \xe2\x80\x93 Spa\xc3\x9f.dat",  // "Schön – Spaß.dat": two- and three-byte sequences
      "\xe6\xb8\xb8\xe6\x88\x8f.pak",               // "游戏.pak": CJK
      "save \xf0\x9f\x8e\xae.bin",                  // "save 🎮.bin": outside the BMP (a surrogate pair in UTF-16)
      // "é" composed, and decomposed as e + U+0301: two names, never
      // normalised into one.
      "caf\xc3\xa9",
      "cafe\xcc\x81",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path path = dir.path() / path_from_utf8(name);
    ASSERT_TRUE(files->write_file_durably(path, name));
    EXPECT_EQ(testing::read_file(path), name);
    EXPECT_EQ(path_to_utf8(path.filename()), name);
    EXPECT_EQ(path_from_utf8(path_to_utf8(path)), path);
  }
  std::vector<std::string> expected(std::begin(names), std::end(names));
  std::ranges::sort(expected);
  EXPECT_EQ(listed_names(*files, dir.path()), expected);
}

// On POSIX a name is bytes, and not every name on disk is UTF-8: such a
// name passes both ways unchanged, so that a file can still be found again
// (and the places that need valid text refuse it themselves).
TEST(PathText, OnPosixANameThatIsNotUtf8KeepsItsBytes) {
  testing::TempDir dir;
  const std::string name = "latin1-\xe9t\xe9";
  const fs::path path = dir.path() / path_from_utf8(name);
  testing::write_file(path, "x");
  EXPECT_EQ(path_to_utf8(path.filename()), name);
  EXPECT_EQ(listed_names(*confined_file_ops(dir.path()), dir.path()), std::vector<std::string>{name});
}

}  // namespace
}  // namespace morvane::platform
