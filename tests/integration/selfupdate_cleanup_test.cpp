/*
 * Exercises the self-update leftover cleanup on real files in a temporary folder and compares the
 * sorted names left behind with an exact list. Comparing whole lists catches both a leftover that
 * survives and a neighbour that is deleted by mistake. Covered are name matching, an old file that
 * cannot be deleted, and a folder that does not exist.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/selfupdate/cleanup.hpp"
#include "launcher/selfupdate/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace morvane::selfupdate {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LeftoverCleanup, RemovesTheNewOldAndAsideFilesAndNothingElse) {
  testing::TempDir dir;
  const fs::path exe = dir.path() / "morvane-launcher";
  // The suffix after the launcher's name decides. ".old-" goes with digits behind it or with
  // nothing, while ".older", ".old.txt" and ".new.keep" merely begin like a leftover and stay.
  // Matching is case-sensitive and tied to this launcher's name, so "Morvane-Launcher.old-5" and
  // "other.old-5" stay too.
  for (const char* name : {"morvane-launcher", "morvane-launcher.new", "morvane-launcher.old",
                           "morvane-launcher.old-1734000000000", "morvane-launcher.old-2", "morvane-launcher.old-",
                           // bystanders
                           "morvane-launcher.older", "morvane-launcher.old.txt", "Morvane-Launcher.old-5",
                           "other.old-5", "morvane-launcher.new.keep", "launcher.local.json"}) {
    testing::write_file(dir.path() / name, name);
  }

  clean_up_leftovers(exe, testing::system_files());

  // Names are sorted by byte value, so the capital M comes before all the lower-case names.
  EXPECT_EQ(names(dir.path()),
            (std::vector<std::string>{"Morvane-Launcher.old-5", "launcher.local.json", "morvane-launcher",
                                      "morvane-launcher.new.keep", "morvane-launcher.old.txt", "morvane-launcher.older",
                                      "other.old-5"}));
}

TEST(LeftoverCleanup, AnOldFileThatStaysGoesOnToTheAsideFiles) {
  testing::TempDir dir;
  const fs::path exe = dir.path() / "morvane-launcher";
  testing::write_file(exe, "exe");
  // A non-empty folder under the old file's name can never be deleted as a
  // file: every attempt fails.
  testing::write_file(old_file_for(exe) / "held", "x");
  // This file must still go after the attempts on the old file have run out; the one-millisecond
  // pause keeps those three attempts short.
  testing::write_file(aside_file_for(exe, 42), "aside");

  clean_up_leftovers(exe, testing::system_files(),
                     {.old_file_attempts = 3, .retry_pause = std::chrono::milliseconds(1)});

  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"morvane-launcher", "morvane-launcher.old"}));
}

TEST(LeftoverCleanup, AMissingFolderIsNoFault) {
  testing::TempDir dir;
  clean_up_leftovers(dir.path() / "gone" / "morvane-launcher", testing::system_files());
  EXPECT_TRUE(names(dir.path()).empty());
}

}  // namespace
}  // namespace morvane::selfupdate
