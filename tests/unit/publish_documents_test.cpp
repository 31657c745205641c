/*
 * Tests the documents written when a release is published: the list of files to delete, the
 * manifest id and the pointer to the latest release. delete_list works on a PreviousRelease, the
 * type that read_previous_manifest fills from an older manifest. The pointer is also read back
 * with the launcher's own parser, so writer and reader have to agree.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "publish/manifest_writer.hpp"

namespace morvane::publish {
namespace {

// Digest and size are the same for each file, because the cases that use this helper differ just
// in their paths.
std::vector<ReleaseFile> files_at(std::vector<std::string> paths) {
  std::vector<ReleaseFile> files;
  for (auto& path : paths) files.push_back(ReleaseFile{std::move(path), std::string(64, 'a'), 1});
  return files;
}

TEST(PublishDeleteList, LinksANewReleaseToThePreviousOne) {
  struct Case {
    const char* name;
    PreviousRelease previous;
    std::vector<std::string> now;
    std::vector<std::string> expected;
  };
  // The list joins the previous files that are gone now with the deletions of earlier releases,
  // ignoring letter case. In the "each path once" case, x is missing from the new files and comes
  // first; the earlier X and x match it, so a single "x" remains. In the case before that, the old
  // deletion "b" is dropped because "B" is a file again.
  const std::vector<Case> cases{
      {"first release", {}, {"a"}, {}},
      {"a file that is gone", {{"a", "b"}, {}}, {"a"}, {"b"}},
      {"a file renamed only in letter case stays", {{"Data/A.pak"}, {}}, {"data/a.pak"}, {}},
      {"non-ASCII case is compared the launcher's way", {{"ДАННЫЕ/x"}, {}}, {"данные/x"}, {}},
      {"an earlier release's deletions are kept", {{"a"}, {"old/x", "old/y"}}, {"a"}, {"old/x", "old/y"}},
      {"an earlier deletion that is a file again is dropped", {{"a"}, {"b"}}, {"a", "B"}, {}},
      {"each path once, first spelling kept", {{"a", "x"}, {"X", "x"}}, {"a"}, {"x"}},
      {"paths the launcher refuses are left out", {{"a", "ok"}, {"../evil", "CON", "bin/"}}, {"a"}, {"ok"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(delete_list(c.previous, files_at(c.now)), c.expected) << c.name;
  }
}

TEST(PublishPreviousManifest, ReadsPathsAndDeletesAndRefusesWhatIsNoManifest) {
  auto read = read_previous_manifest(
      R"({"manifestVersion": 1, "files": [{"path": "a", "url": "u"}, {"path": "b/c"}], "delete": ["old"]})", "m.json");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->file_paths, (std::vector<std::string>{"a", "b/c"}));
  EXPECT_EQ(read->delete_paths, (std::vector<std::string>{"old"}));

  // These are, in order, an empty text, a value that is no object, files that are no array, a file
  // without a path, a deletion that is no string, and text after a complete document. The detail
  // has to start with the name passed in, which tells the user which file was meant.
  for (const char* bad : {"", "[]", "{\"files\": 3}", "{\"files\": [{\"url\": \"x\"}]}",
                          "{\"files\": [], \"delete\": [1]}", "{\"files\": []} trailing"}) {
    auto refused = read_previous_manifest(bad, "m.json");
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().kind(), LauncherError::Kind::InvalidManifest) << bad;
    EXPECT_TRUE(refused.error().detail().starts_with("m.json: ")) << refused.error().detail();
  }
}

TEST(PublishManifestId, NamesVersionTimeAndRandomPartAsASafeFileName) {
  using namespace std::chrono;
  const auto when = sys_days{year{2026} / 12 / 15} + hours{5} + minutes{30} + seconds{7};
  struct Case {
    const char* version;
    const char* expected;
  };
  // The id is the version, the UTC time and the random number as eight hex digits, so 0xbeef
  // becomes 0000beef. Characters such as the blank and the slash turn into "_", which leaves no
  // separator in "1.0_final_.._x".
  const std::vector<Case> cases{
      {"1.0.1", "1.0.1-20261215T053007Z-0000beef"},
      {"2.0.0-rc.1+build.7", "2.0.0-rc.1+build.7-20261215T053007Z-0000beef"},
      {"1.0 final/../x", "1.0_final_.._x-20261215T053007Z-0000beef"},
  };
  for (const auto& c : cases) EXPECT_EQ(new_manifest_id(c.version, when, 0xbeef), c.expected) << c.version;
}

TEST(PublishPointer, WritesTheSignedPromisesAfterTheOtherMembersOnlyWhenGiven) {
  PointerContent pointer{.manifest_id = "1.0.0-x",
                         .version = "1.0.0",
                         .channel = "production",
                         .manifest_url = std::nullopt,
                         .manifest_sha256 = std::string(64, 'a'),
                         .minimum_launcher_version = "0.0.3"};
  const std::string unsigned_pointer = latest_document(pointer);
  // Without values the two members are left out altogether and not written as null.
  EXPECT_EQ(unsigned_pointer.find("sequence"), std::string::npos);
  EXPECT_EQ(unsigned_pointer.find("expires"), std::string::npos);

  pointer.sequence = 7;
  pointer.expires = "2027-01-14T23:00:00Z";
  const std::string signed_pointer = latest_document(pointer);
  const auto minimum = signed_pointer.find("\"minimumLauncherVersion\"");
  // The comma in the searched text shows that another member follows; the comparisons below then
  // fix the order as minimum version, sequence, expires.
  const auto sequence = signed_pointer.find("\"sequence\": 7,");
  const auto expires = signed_pointer.find("\"expires\": \"2027-01-14T23:00:00Z\"");
  ASSERT_NE(sequence, std::string::npos) << signed_pointer;
  ASSERT_NE(expires, std::string::npos) << signed_pointer;
  EXPECT_LT(minimum, sequence);
  EXPECT_LT(sequence, expires);
  auto parsed = updater::parse_latest_info(signed_pointer);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->sequence, 7u);
  EXPECT_EQ(parsed->expires, "2027-01-14T23:00:00Z");
  EXPECT_EQ(parsed->channel, "production") << "every pointer names its channel, signed or not";
}

}  // namespace
}  // namespace morvane::publish
