/*
 * Publishes made-up game folders into a temporary site and reads the result back with the
 * launcher's own parsers and validators. A test lays out a folder from a map of paths to bytes,
 * scans it, publishes it, and follows the pointer to the manifest and on to the stored content or
 * chunks. Later publishes go into the same site, because the earlier release decides what is
 * deleted, stored and packed. Other tests use folders and options that must be refused. The last
 * one serves the site through nginx and lets the launcher install and update from it.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/chunks/chunk_index.hpp"
#include "engine/plan/verifier.hpp"
#include "engine/release/manifest.hpp"
#include "engine/release/resolve.hpp"
#include "foundation/product.hpp"
#include "launcher/events.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/orchestrator.hpp"
#include "net/url.hpp"
#include "platform/file_ops.hpp"
#include "platform/platform.hpp"
#include "publish/content_store.hpp"
#include "publish/publish.hpp"
#include "publish/scan.hpp"
#include "support/nginx_server.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/test_files.hpp"

namespace morvane::publish {
namespace {

namespace fs = std::filesystem;

// The URL the site is imagined at when a test only validates documents.
constexpr std::string_view kSiteUrl = "https://cdn.example/game/";

// Makes repeatable pseudo-random bytes. The same size and seed give the same bytes, which is how
// tests create duplicate files, and another seed stands for changed content. With one seed, a
// shorter result is the beginning of a longer one.
std::string content_of(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The multiplication spreads small neighbouring seeds such as 1 and 2 far apart. Unsigned
  // arithmetic wraps on overflow, so the result is well defined.
  unsigned value = seed * 2654435761u + 1;
  for (auto& c : bytes) {
    value = value * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after very few steps.
    c = static_cast<char>(value >> 24);
  }
  return bytes;
}

// A failed read is reported without ending the test and gives empty bytes, so a comparison with
// real content fails at the caller too.
std::string read_all(const fs::path& path) {
  auto bytes = platform::read_file(path);
  EXPECT_TRUE(bytes) << path;
  return bytes.value_or("");
}

/// A game folder: manifest path -> bytes.
using Game = std::map<std::string, std::string>;

// Game and site folders live under one temporary root. Laying out a game replaces only the game
// folder, so releases pile up in the site as they would for a real publisher.
class Publishing : public ::testing::Test {
 protected:
  fs::path game_dir() const { return root_.path() / "game"; }
  fs::path site_dir() const { return root_.path() / "site"; }

  /// Makes the game folder hold exactly `game`.
  void lay_out(const Game& game) {
    // Without clearing the folder, a file taken out of the map would still be on disk. The next
    // scan would find it, and its deletion would never show.
    fs::remove_all(game_dir());
    fs::create_directories(game_dir());
    for (const auto& [path, bytes] : game) testing::write_file(game_dir() / path, bytes);
  }

  // Expects a folder with nothing refused, so tests about refusal call the scan and the publisher
  // themselves. The version argument overwrites the one in the options, which a test of a bad
  // version also has to go around.
  Result<PublishReport> publish(const std::string& version, PublishOptions options = {}) {
    auto scanned = scan_game_folder(testing::system_files(), game_dir());
    EXPECT_TRUE(scanned);
    if (!scanned) return std::unexpected(scanned.error());
    EXPECT_TRUE(scanned->refused.empty());
    options.site_dir = site_dir();
    options.version = version;
    return publish_release(testing::system_files(), testing::test_runtime().blocking, *scanned, options);
  }

  // The release stays null when pointer or manifest does not pass, so tests assert it before
  // reading the manifest through it.
  struct Published {
    updater::LatestInfo latest;
    std::string manifest_bytes;
    std::shared_ptr<const updater::ResolvedRelease> release;
  };

  /// Reads the published release the way a launcher would, checking that
  /// both documents agree.
  Published published() const {
    Published out;
    auto latest = updater::parse_latest_info(read_all(site_dir() / "latest.json"));
    EXPECT_TRUE(latest) << latest.error().message();
    // The rest needs the manifest id from the pointer, so nothing more can be checked without it.
    if (!latest) return out;
    out.latest = *latest;
    out.manifest_bytes = read_all(site_dir() / "manifest.json");
    // The pointer carries the hash of the exact manifest bytes. A manifest written again with
    // other spacing would no longer match.
    EXPECT_EQ(out.latest.manifest_sha256, updater::sha256_hex(out.manifest_bytes));
    // Each release has a manifest under its own id, and manifest.json holds the same bytes for
    // launchers that use a fixed address.
    EXPECT_EQ(read_all(site_dir() / ("manifest-" + out.latest.manifest_id + ".json")), out.manifest_bytes);
    // Nothing is fetched from this address. Validation needs it as the base from which the files'
    // relative addresses are resolved.
    auto manifest_url = net::Url::parse(std::string(kSiteUrl) + "manifest.json");
    auto release = updater::validate_manifest(out.manifest_bytes, *manifest_url);
    EXPECT_TRUE(release) << release.error().message();
    if (release) out.release = *release;
    return out;
  }

  // Call this only after something has been published: the directory iterator throws when the
  // content folder does not exist.
  std::size_t stored_content_files() const {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(site_dir() / "content")) {
      if (entry.is_regular_file()) ++count;
    }
    return count;
  }

  testing::TempDir root_;
};

TEST_F(Publishing, ReleaseIsOneTheLauncherAccepts) {
  const Game game{
      {"BrenikMorvane.exe", "#!/bin/sh\necho hello\n"},
      {"data/a.pak", content_of(300'000, 1)},
      {"data/copy-of-a.pak", content_of(300'000, 1)},
      {"Maps/Über Karte.dat", content_of(1'000, 2)},
      {"empty.txt", ""},
  };
  lay_out(game);
  PublishOptions options;
  options.channel = "beta";
  auto report = publish("1.0.0", options);
  ASSERT_TRUE(report) << report.error().message();

  const auto site = published();
  ASSERT_TRUE(site.release);
  EXPECT_EQ(site.latest.manifest_id, report->manifest_id);
  EXPECT_EQ(site.latest.version, "1.0.0");
  // With no minimum given, a release asks for the version of the product it was built with.
  EXPECT_EQ(site.latest.minimum_launcher_version, std::string(product::kVersion));
  EXPECT_FALSE(site.latest.manifest_url) << "without a public URL the launcher's own manifest endpoint is used";

  const auto& manifest = site.release->manifest;
  EXPECT_EQ(manifest.manifest_id, report->manifest_id);
  EXPECT_EQ(manifest.game_version, "1.0.0");
  EXPECT_EQ(manifest.channel, "beta");
  EXPECT_EQ(manifest.minimum_launcher_version, std::string(product::kVersion));
  ASSERT_TRUE(manifest.launch);
  EXPECT_EQ(*manifest.launch, (updater::LaunchSpec{"BrenikMorvane.exe", ".", {}}));
  EXPECT_TRUE(manifest.delete_paths.empty());

  // This must end the test on a mismatch, because the loop below advances through the expected
  // files in step and would run past their end.
  ASSERT_EQ(manifest.files.size(), game.size());
  // The map sorts by bytes, the same order the manifest has to use: "BrenikMorvane.exe" and
  // "Maps/" come before "data/" because capitals have lower byte values.
  auto expected = game.begin();
  const auto site_files = platform::confined_file_ops(site_dir());
  const ContentStore store(site_dir(), *site_files, *site_files);
  for (const auto& file : manifest.files) {
    EXPECT_EQ(file.path, expected->first) << "files are listed in byte order of their paths";
    EXPECT_EQ(file.size, expected->second.size()) << file.path;
    EXPECT_EQ(file.sha256, updater::sha256_hex(expected->second)) << file.path;
    // The content's place follows from its hash alone, so the store can find it without knowing
    // the file's name in the game.
    EXPECT_EQ(read_all(store.path_of(file.sha256)), expected->second) << file.path;
    auto url = updater::file_download_url(*site.release, file);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->text(), std::string(kSiteUrl) + ContentStore::relative_url(file.sha256));
    ++expected;
  }
  // Five files hold four different contents, the empty file being one of them, and a.pak shares
  // its content with its copy.
  EXPECT_EQ(report->stored_files, 4u) << "two files with the same bytes are stored once";
  EXPECT_EQ(stored_content_files(), 4u);
  // The total counts duplicates, unlike the stored count: 300,000 twice, plus 1,000, plus 0 for
  // the empty file, plus the program.
  EXPECT_EQ(report->total_bytes, 601'000u + game.at("BrenikMorvane.exe").size());
}

TEST_F(Publishing, NextReleaseDeletesWhatIsGoneAndStoresOnlyWhatChanged) {
  Game game{
      {"BrenikMorvane.exe", "v1"},
      {"data/keep.pak", content_of(200'000, 1)},
      {"data/change.pak", content_of(100'000, 2)},
      {"data/drop.pak", content_of(50'000, 3)},
  };
  lay_out(game);
  auto first = publish("1.0.0");
  ASSERT_TRUE(first) << first.error().message();
  const auto before = published();
  ASSERT_TRUE(before.release);
  // Saved before the next publish overwrites it, to play the part of a launcher that fetched the
  // pointer just before the change.
  const std::string first_pointer = read_all(site_dir() / "latest.json");

  game["data/change.pak"] = content_of(100'000, 4);
  game.erase("data/drop.pak");
  game["data/new.pak"] = content_of(10'000, 5);
  lay_out(game);
  auto second = publish("1.0.1");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_NE(second->manifest_id, first->manifest_id);
  EXPECT_EQ(second->delete_paths, (std::vector<std::string>{"data/drop.pak"}));
  EXPECT_EQ(second->stored_files, 2u);
  // Only the changed and the new file are stored: 100,000 plus 10,000 bytes.
  EXPECT_EQ(second->stored_bytes, 110'000u);
  // The four contents of the first release stay and two are added. Neither the dropped file nor
  // the old version of the changed one is removed.
  EXPECT_EQ(stored_content_files(), 6u);

  const auto after = published();
  ASSERT_TRUE(after.release);
  EXPECT_EQ(after.latest.manifest_id, second->manifest_id);
  EXPECT_EQ(after.release->manifest.delete_paths, second->delete_paths);

  // A launcher that read the first pointer still finds the manifest it
  // announced, and every file that manifest names.
  const auto first_manifest = read_all(site_dir() / ("manifest-" + first->manifest_id + ".json"));
  EXPECT_EQ(first_manifest, before.manifest_bytes);
  EXPECT_EQ(updater::parse_latest_info(first_pointer)->manifest_sha256, updater::sha256_hex(first_manifest));
  const auto site_files = platform::confined_file_ops(site_dir());
  const ContentStore store(site_dir(), *site_files, *site_files);
  // This includes the content of data/drop.pak, which the newer manifest already tells launchers
  // to delete.
  for (const auto& file : before.release->manifest.files) {
    EXPECT_EQ(updater::sha256_hex(read_all(store.path_of(file.sha256))), file.sha256) << file.path;
  }

  // Nothing changed: nothing stored, and the earlier deletion is carried
  // for installations that skipped a release.
  auto third = publish("1.0.2");
  ASSERT_TRUE(third) << third.error().message();
  // The tree is the same as for 1.0.1, so its contents are all found in the store by their hashes.
  EXPECT_EQ(third->stored_files, 0u);
  EXPECT_EQ(third->delete_paths, (std::vector<std::string>{"data/drop.pak"}));

  // An explicit predecessor wins over the published one.
  game.erase("data/new.pak");
  lay_out(game);
  PublishOptions options;
  // Measured against 1.0.2, data/new.pak would be gone as well and would have to be listed. The
  // first release never had it, so a list with data/drop.pak alone proves which manifest was used.
  options.previous_manifest = site_dir() / ("manifest-" + first->manifest_id + ".json");
  auto fourth = publish("1.0.3", options);
  ASSERT_TRUE(fourth) << fourth.error().message();
  EXPECT_EQ(fourth->delete_paths, (std::vector<std::string>{"data/drop.pak"}));
}

/// The file the chunk index of `sha256` describes, put together from the
/// site's packs, each chunk checked against its name; empty when anything
/// does not fit.
std::string assembled_from_chunks(const fs::path& site, const std::string& sha256, std::uint64_t size) {
  // The expected size goes into decoding, so an index that does not fit the file's length can be
  // refused there. An empty result cannot equal the large files compared with it.
  const auto index = chunks::decode_chunk_index(read_all(site / ChunkStore::index_url(sha256)), size);
  EXPECT_TRUE(index) << index.error();
  if (!index) return {};
  std::string file;
  for (const auto& chunk : index->chunks) {
    // A chunk names its pack by position in the index's list, and the digest at that position
    // gives the file. The packs of one file may therefore come from different releases.
    const std::string pack = read_all(site / ChunkStore::pack_url(chunks::digest_hex(index->packs[chunk.pack])));
    // Checked before the pack's bytes are touched, since a chunk reaching past the end would make
    // the decompressor read beyond the buffer.
    if (chunk.offset + chunk.stored > pack.size()) return {};
    std::string bytes(chunk.length, '\0');
    // The output buffer has exactly the announced length. Longer data makes zstd return an error,
    // and shorter data is caught by comparing the length.
    const std::size_t got = ZSTD_decompress(bytes.data(), bytes.size(), pack.data() + chunk.offset, chunk.stored);
    if (ZSTD_isError(got) || got != chunk.length) return {};
    // A chunk's name is the hash of its uncompressed bytes, so it can be checked only after
    // unpacking.
    if (updater::sha256_hex(bytes) != chunks::digest_hex(chunk.sha256)) return {};
    file += bytes;
  }
  return file;
}

// A missing folder counts as empty, where the directory iterator would throw.
std::size_t files_below(const fs::path& folder) {
  std::size_t count = 0;
  if (!fs::exists(folder)) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
  return count;
}

// Files of at least 256 KiB get a chunk index, and a release packs only the
// chunks no earlier release stored: the same tree again adds nothing, an
// edit adds the chunks around it.
TEST_F(Publishing, LargeFilesAreIndexedAndOnlyNewChunksArePacked) {
  // 3 MiB is well above the limit of 262,144 bytes and 100,000 is below it, so exactly one file
  // should be indexed.
  Game game{{"BrenikMorvane.exe", "v1"}, {"data/big.pak", content_of(3 * 1024 * 1024, 1)},
            {"data/small.pak", content_of(100'000, 2)}};
  lay_out(game);
  // Refers to the game map and hashes on each call, so after the edit below it gives the hash of
  // the new content.
  const auto sha_of = [&](const std::string& path) { return updater::sha256_hex(game.at(path)); };

  auto first = publish("1.0.0");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->chunks.indexed_files, 1u) << "the small files are fetched whole";
  // On an empty store each byte of the large file is new, and the count is of bytes before
  // compression, so it equals the file's size.
  EXPECT_EQ(first->chunks.new_chunk_bytes, game["data/big.pak"].size());
  // Multiplying avoids the rounding of a division. For 3,145,728 bytes the index may take at most
  // 3,145.
  EXPECT_LE(first->chunks.index_bytes * 1000, game["data/big.pak"].size()) << "an index is at most 0.1 % of its file";
  EXPECT_EQ(assembled_from_chunks(site_dir(), sha_of("data/big.pak"), game["data/big.pak"].size()),
            game["data/big.pak"]);
  const auto manifest = nlohmann::json::parse(read_all(site_dir() / "manifest.json"));
  EXPECT_EQ(manifest.at("chunks"), (nlohmann::json{{"store", "chunks/"}, {"minimumFileSize", 256 * 1024}}));
  ASSERT_TRUE(published().release) << "the launcher reads the manifest as before";

  // The count covers indexes and packs together, so even an empty pack written by the second
  // publish would show.
  const std::size_t chunk_files = files_below(site_dir() / "chunks");
  auto again = publish("1.0.1");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->chunks.indexed_files, 0u);
  EXPECT_EQ(again->chunks.new_chunks, 0u);
  EXPECT_EQ(files_below(site_dir() / "chunks"), chunk_files) << "the same tree adds nothing";

  // 100 bytes overwritten in the middle: one or two chunks are new, the
  // rest is referred to in the first release's pack.
  std::string& big = game["data/big.pak"];
  // Inverting the bits guarantees that each of the 100 bytes really changes, which writing a fixed
  // value would not.
  for (std::size_t i = 0; i < 100; ++i) big[1'500'000 + i] = static_cast<char>(~big[1'500'000 + i]);
  lay_out(game);
  auto edited = publish("1.0.2");
  ASSERT_TRUE(edited) << edited.error().message();
  EXPECT_EQ(edited->chunks.indexed_files, 1u);
  // An edit inside one chunk renews that chunk, and one at a boundary can renew two. More would
  // mean that chunks away from the edit were cut differently.
  EXPECT_GE(edited->chunks.new_chunks, 1u);
  EXPECT_LE(edited->chunks.new_chunks, 2u);
  // Two chunks of at most 256 KiB make 524,288 bytes, a sixth of the file.
  EXPECT_LE(edited->chunks.new_chunk_bytes, 2 * 256 * 1024u);
  // The edited file is put together from packs of both releases, which shows that its index refers
  // to the old chunks correctly.
  EXPECT_EQ(assembled_from_chunks(site_dir(), sha_of("data/big.pak"), big.size()), big);
}

TEST_F(Publishing, FolderWithPathsAReleaseCannotCarryIsRefusedNamingEach) {
  // These names can lie side by side only on a file system that tells upper and lower case apart
  // and allows characters such as a colon, an asterisk or a trailing dot.
  lay_out({
      {"BrenikMorvane.exe", "x"},
      {"ok/file.pak", "x"},
      {"nested/.launcher/settings.ini", "x"},
      {"file.", "x"},
      {"name ", "x"},
      {"CON", "x"},
      {"lpt1.txt", "x"},
      {"dir:stream", "x"},
      {"back\\slash", "x"},
      {"tab\tname", "x"},
      {"wild*card", "x"},
      {"bad./inner.pak", "x"},
      {".launcher/installed.json", "x"},
      {"Data/a.pak", "x"},
      {"data/A.PAK", "x"},
      {"X/y", "x"},
      {"x", "x"},
      {"\xff.dat", "x"},
  });
  // The link itself is refused. Following it would bring a file from outside the game folder into
  // the release.
  fs::create_symlink("/etc/hostname", game_dir() / "link");
  // A release lists files, so a folder without any is neither kept nor refused, and its name
  // appears in neither list below.
  fs::create_directories(game_dir() / "empty-folder");

  auto scanned = scan_game_folder(testing::system_files(), game_dir());
  ASSERT_TRUE(scanned) << scanned.error().message();
  std::vector<std::string> refused;
  for (const auto& entry : scanned->refused) {
    refused.push_back(entry.path);
    EXPECT_FALSE(entry.reason.empty()) << entry.path;
  }
  // A bad folder is named once, without its contents: "bad." and not "bad./inner.pak". When names
  // differ only in case, the first in byte order stays, so "data/A.PAK" gives way to "Data/a.pak",
  // and the file "x" to the folder "X". The byte 0xFF cannot occur in UTF-8.
  const std::vector<std::string> expected_refused{
      ".launcher", "CON",       "back\\slash", "bad.",     "data/A.PAK", "dir:stream",
      "file.",     "link",      "lpt1.txt",    "name ",    "tab\tname",  "wild*card",
      "x",         "\xff.dat",
  };
  EXPECT_EQ(refused, expected_refused);
  std::vector<std::string> kept;
  for (const auto& file : scanned->files) kept.push_back(file.path);
  // Only a ".launcher" at the top of the game folder is refused. The one below "nested" is
  // ordinary content and stays.
  EXPECT_EQ(kept, (std::vector<std::string>{"BrenikMorvane.exe", "Data/a.pak", "X/y", "nested/.launcher/settings.ini",
                                            "ok/file.pak"}));

  PublishOptions options;
  options.site_dir = site_dir();
  options.version = "1.0.0";
  // The scan result carries its refusals along, so the publisher stops by itself even when a
  // caller does not look at them.
  EXPECT_FALSE(publish_release(testing::system_files(), testing::test_runtime().blocking, *scanned, options));
  EXPECT_FALSE(fs::exists(site_dir())) << "nothing is written for a refused folder";
}

TEST_F(Publishing, ReleasesTheLauncherCouldNotUseAreNotPublished) {
  struct Case {
    const char* name;
    // Changes options that are otherwise valid, so each case fails for its one fault alone.
    std::function<void(PublishOptions&)> change;
    LauncherError::Kind kind;
    // A piece of the error's detail that names the offending value, so a refusal for some other
    // reason does not pass as the right one.
    const char* detail_part;
  };
  const std::vector<Case> cases{
      {"launch program missing", [](auto& o) { o.launch_executable = "Game.exe"; }, LauncherError::Kind::Other,
       "Game.exe is not a file in the game folder"},
      {"launch program outside the folder", [](auto& o) { o.launch_executable = "../BrenikMorvane.exe"; },
       LauncherError::Kind::InvalidPath, "../BrenikMorvane.exe"},
      {"minimum launcher not a version", [](auto& o) { o.minimum_launcher_version = "soon"; },
       LauncherError::Kind::Other, "bad minimum launcher version soon"},
      {"blank version", [](auto& o) { o.version = " "; }, LauncherError::Kind::Other, "needs a version"},
      {"public URL a launcher may not fetch", [](auto& o) { o.public_url = "http://example.com/game"; },
       LauncherError::Kind::InsecureUrl, "http://example.com/game/manifest-"},
  };
  // One scan serves all the cases, because they differ only in their options.
  lay_out({{"BrenikMorvane.exe", "x"}, {"data/a.pak", "a"}});
  auto scanned = scan_game_folder(testing::system_files(), game_dir());
  ASSERT_TRUE(scanned);
  for (const auto& c : cases) {
    PublishOptions options;
    options.site_dir = site_dir();
    options.version = "1.0.0";
    // Applied after the defaults, so a case can also spoil the version set above.
    c.change(options);
    auto report = publish_release(testing::system_files(), testing::test_runtime().blocking, *scanned, options);
    ASSERT_FALSE(report) << c.name;
    EXPECT_EQ(report.error().kind(), c.kind) << c.name << ": " << report.error().message();
    EXPECT_NE(report.error().detail().find(c.detail_part), std::string::npos) << c.name << ": " << report.error().detail();
    // The pointer is what leads a launcher to a release, so it must not appear for one that was
    // refused.
    EXPECT_FALSE(fs::exists(site_dir() / "latest.json")) << c.name;
  }
}

TEST_F(Publishing, MinimumLauncherVersionIsThePublishersChoice) {
  lay_out({{"BrenikMorvane.exe", "x"}});
  PublishOptions options;
  options.minimum_launcher_version = "9.1.0";
  auto report = publish("2.0.0", options);
  ASSERT_TRUE(report) << report.error().message();
  // The pointer is read directly because published() expects the manifest to pass validation, and
  // here it must not.
  auto latest = updater::parse_latest_info(read_all(site_dir() / "latest.json"));
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->minimum_launcher_version, "9.1.0");
  // Version 9.1.0 is above that of the launcher under test, so validation refuses the manifest,
  // and the error must name the version that is needed.
  auto refused = updater::validate_manifest(read_all(site_dir() / "manifest.json"),
                                            *net::Url::parse(std::string(kSiteUrl) + "manifest.json"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), LauncherError::launcher_too_old("9.1.0"));
}

TEST_F(Publishing, PointerWhoseManifestIsMissingIsNotTakenAsThePredecessor) {
  lay_out({{"BrenikMorvane.exe", "x"}});
  ASSERT_TRUE(publish("1.0.0"));
  const auto latest = updater::parse_latest_info(read_all(site_dir() / "latest.json"));
  // The pointer now names a manifest that is gone, while manifest.json still exists but holds no
  // release. Neither may quietly stand in for the predecessor.
  fs::remove(site_dir() / ("manifest-" + latest->manifest_id + ".json"));
  testing::write_file(site_dir() / "manifest.json", "{}");

  auto previous = published_manifest(testing::system_files(), site_dir());
  ASSERT_FALSE(previous);
  EXPECT_NE(previous.error().message().find(latest->manifest_id), std::string::npos) << previous.error().message();
  // Publishing stops here because, without knowing the earlier files, it would leave out the
  // deletions that installed games need.
  EXPECT_FALSE(publish("1.0.1"));
}

// The whole road: published files served by nginx, resolved, installed and
// updated by the launcher's own update operation.
TEST_F(Publishing, ServedByNginxTheLauncherInstallsAndUpdatesTheRelease) {
  if (!testing::NginxServer::program()) GTEST_SKIP() << "nginx is not installed";
  // Created before the first publish because its address goes into the release as the public URL.
  // It is started only once there is a site to serve.
  testing::NginxServer nginx(site_dir());

  Game game{
      {"BrenikMorvane.exe", "#!/bin/sh\n"},
      {"data/a.pak", content_of(700'000, 1)},
      {"data/old.pak", content_of(20'000, 2)},
  };
  lay_out(game);
  PublishOptions options;
  options.public_url = nginx.url("/");
  auto first = publish("1.0.0", options);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(nginx.start({})) << nginx.error_log();

  updater::ReleaseSource endpoints;
  endpoints.latest_url = nginx.url("/latest.json");
  endpoints.manifest_url = nginx.url("/manifest.json");
  // latest.json names the release's own manifest: manifest.json is not read.
  fs::rename(site_dir() / "manifest.json", site_dir() / "manifest.json.away");
  const auto unused = testing::files_in(root_.path() / "unused");
  auto resolved = updater::resolve_release({endpoints, *testing::test_clients().documents, root_.path() / "unused",
                                            nullptr, nullptr, false, *unused, testing::test_runtime().blocking});
  ASSERT_TRUE(resolved) << resolved.error().message();
  ASSERT_TRUE(std::holds_alternative<updater::ReleaseRef>(resolved->outcome));
  const auto& release = std::get<updater::ReleaseRef>(resolved->outcome);
  EXPECT_EQ(release->manifest_id, first->manifest_id);
  // The files' relative addresses are resolved from the folder that holds the manifest, here the
  // root of the server.
  EXPECT_EQ(release->base_url.text(), nginx.url("/"));
  fs::rename(site_dir() / "manifest.json.away", site_dir() / "manifest.json");

  const fs::path install_dir = root_.path() / "installed";
  updater::OperationEnvironment environment{.endpoints = {},
                                            .clients = testing::test_clients(),
                                            .install_dir = [&]() -> Result<fs::path> { return install_dir; },
                                            .bandwidth_limit = [] { return std::uint64_t{0}; },
                                            .file_ops = testing::system_files(),
                                            .blocking = testing::test_runtime().blocking};
  environment.endpoints.latest_url = endpoints.latest_url;
  environment.endpoints.manifest_url = endpoints.manifest_url;
  // The same state, events and environment serve both updates, as in a launcher that keeps running
  // between two releases.
  LauncherState state;
  testing::RecordingSink events;
  EventProgressSink sink(events);
  // Checks only the files that should be there. One that should have gone needs a check of its
  // own, made at the end.
  auto expect_installed = [&](const Game& expected) {
    for (const auto& [path, bytes] : expected) EXPECT_EQ(read_all(install_dir / path), bytes) << path;
  };

  auto installed = updater::update_game(state, sink, environment);
  ASSERT_TRUE(installed) << installed.error().message();
  // This update goes through the whole operation with its own resolving, so it must arrive at the
  // same release as the direct call above.
  EXPECT_EQ(installed->manifest_id, first->manifest_id);
  expect_installed(game);

  // The next release, published while the first is being served, without a
  // public URL: the launcher takes the manifest from its configured place.
  game["data/a.pak"] = content_of(700'000, 3);
  game.erase("data/old.pak");
  game["data/new.pak"] = content_of(5'000, 4);
  lay_out(game);
  auto second = publish("1.0.1");
  ASSERT_TRUE(second) << second.error().message();
  auto updated = updater::update_game(state, sink, environment);
  ASSERT_TRUE(updated) << updated.error().message();
  // Two files are fetched, the changed a.pak and the new new.pak, and one is deleted, old.pak. The
  // unchanged program is not counted.
  EXPECT_EQ(*updated, (updater::UpdateOutcome{"1.0.1", second->manifest_id, 2, 1}));
  expect_installed(game);
  EXPECT_FALSE(fs::exists(install_dir / "data/old.pak"));
}

}  // namespace
}  // namespace morvane::publish
