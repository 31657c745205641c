// A game folder shared with other programs: links planted anywhere in it,
// a state record that is not a file, manifests that overflow or carry
// bytes that are not UTF-8, and two launchers on one folder. Nothing the
// launcher does may reach outside the install folder, and every call is
// answered.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.hpp"
#include "engine/plan/verifier.hpp"

namespace morvane::e2e {
namespace {

namespace fs = std::filesystem;

/// Everything below `folder` as it is: files by digest, links by target,
/// folders by name; nothing followed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> items;
  // The iterator's default options do not descend into linked folders, so a link planted below the
  // folder yields one entry and the walk cannot leave the folder or loop.
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    // The link test has to come first: is_directory() follows links, so a link to a folder would
    // otherwise be recorded as a plain "folder" and a change of its target would go unseen.
    if (it->is_symlink()) {
      items[relative] = "link to " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      items[relative] = "folder";
    } else {
      items[relative] = "file " + updater::sha256_hex(testing::read_file(it->path()));
    }
  }
  return items;
}

// Names of the file at this path. lstat looks at the entry itself, not at what a link points to. A
// missing file gives 0, which no existing file has, so a comparison with 1 fails for it too.
std::uint64_t link_count(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_nlink : 0;
}

/// Which entry of the game folder another program turned into a link.
enum class Planted { StagingFolder, StateFolder, BackupFolder, GameFileFolder, PartialFile, StagedFile };
// Only the planted files use this choice. The folder cases create a symbolic link whatever it
// says, because folders cannot be hard-linked.
enum class LinkKind { Symbolic, Hard };
enum class Operation { Update, Repair };

// One row of the table below. The name becomes the suffix of the test's name, so it must be unique
// and hold only letters, digits and underscores, as GoogleTest requires.
struct LinkCase {
  const char* name;
  Planted planted;
  LinkKind kind;
  Operation operation;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in its output; without it
// a failing case would be printed as the raw bytes of the struct.
void PrintTo(const LinkCase& test, std::ostream* out) { *out << test.name; }

class PlantedLink : public EndToEndTest, public ::testing::WithParamInterface<LinkCase> {};

// Installs a release, makes bin/game.exe need a new download, plants one link, then runs the
// operation and compares the folder outside before and after.
TEST_P(PlantedLink, NeverReachesOutsideTheInstallFolder) {
  const LinkCase& test = GetParam();
  serve();
  GameFiles v1 = data_files(4, 2048, 1);
  v1["bin/game.exe"] = content_of(3000, 1);
  site_.publish("1.0.0", v1);
  // This first install also creates the .launcher folder, which the cases below move away or plant
  // links in.
  ASSERT_EQ(run({"update"}).exit_code, 0);

  GameFiles expected = v1;
  // An update expects the new release. A repair publishes nothing and damages the installed game
  // file, so `expected` stays equal to v1. Either way bin/game.exe must be fetched again, which
  // brings the staging names below into use.
  if (test.operation == Operation::Update) {
    expected["bin/game.exe"] = content_of(3000, 2);
    expected["data/part-1.bin"] = content_of(2048, 2);
    site_.publish("1.0.1", expected);
  } else {
    testing::write_file(install_dir() / "bin/game.exe", content_of(3000, 3));
  }
  // The file the operation downloads, and its names in the staging folder.
  const std::string planned = expected["bin/game.exe"];
  // The staging names carry the first 16 hex digits of the SHA-256 of the wanted bytes. They must
  // match the names the launcher uses, or the links would lie where it does not look and the file
  // cases would prove nothing.
  const std::string digest16 = updater::sha256_hex(planned).substr(0, 16);
  const fs::path staged = staging_dir() / ("bin/game.exe." + digest16);
  const fs::path partial = staging_dir() / ("bin/game.exe." + digest16 + ".part");

  // Beside the home folder, under the same scratch folder, because hard links and the rename of
  // the state folder cannot cross file systems.
  const fs::path outside = scratch_.path() / "outside";
  testing::write_file(outside / "victim.txt", "the player's own file");
  testing::write_file(outside / "sub/deep.txt", "another one");
  testing::write_file(outside / "game.exe", "an unrelated program");
  // Puts the content in victim.bin outside and links to it from `at`. Writing through either kind
  // of link changes victim.bin, which the snapshot then shows.
  auto plant_file_link = [&](const fs::path& at, const std::string& content) {
    testing::write_file(outside / "victim.bin", content);
    fs::create_directories(at.parent_path());
    if (test.kind == LinkKind::Symbolic) {
      fs::create_symlink(outside / "victim.bin", at);
    } else {
      fs::create_hard_link(outside / "victim.bin", at);
    }
  };
  const fs::path state = install_dir() / ".launcher";
  switch (test.planted) {
    case Planted::StagingFolder:
      // A link cannot be created over an existing entry, so the real folder goes first; remove_all
      // accepts a folder that is already missing.
      fs::remove_all(staging_dir());
      fs::create_directory_symlink(outside, staging_dir());
      break;
    case Planted::StateFolder:
      // The whole state folder elsewhere, with a backup and staging there.
      fs::rename(state, outside / "state");
      testing::write_file(outside / "state/backup/old.bin", "backup");
      testing::write_file(outside / "state/staging/data/x.part", "staging");
      fs::create_directory_symlink(outside / "state", state);
      break;
    // Creating the link throws if the name exists, so this case relies on the finished first
    // install having left no backup folder.
    case Planted::BackupFolder:
      fs::create_directory_symlink(outside, state / "backup");
      break;
    case Planted::GameFileFolder:
      fs::remove_all(install_dir() / "bin");
      // Through this link bin/game.exe resolves to outside/game.exe, the unrelated program, so
      // installing the file by its path would overwrite it.
      fs::create_directory_symlink(outside, install_dir() / "bin");
      break;
    case Planted::PartialFile:
      // A prefix of the right bytes: a resume would append to the target.
      plant_file_link(partial, planned.substr(0, 1000));
      break;
    case Planted::StagedFile:
      // The right bytes: taken up as staged, the link would be installed.
      plant_file_link(staged, planned);
      break;
  }
  // Taken after the planting, so that victim.bin and the moved state folder count as the starting
  // state and only the launcher's own changes show.
  const auto before = snapshot(outside);

  const RunResult result = run({test.operation == Operation::Update ? "update" : "repair"});

  EXPECT_EQ(snapshot(outside), before) << result.err;
  if (test.planted == Planted::GameFileFolder) {
    // The file's folder is elsewhere: the operation must fail, naming the
    // folder and what to do, and leave the rest of the folder on one
    // release or marked as unfinished.
    EXPECT_NE(result.exit_code, 0) << result.out;
    EXPECT_NE(result.err.find("Installation failed: bin is a link to another folder. The launcher does not write "
                              "through links: move the folder back, or choose the game folder where it really is."),
              std::string::npos)
        << result.err;
    GameFiles rest = files_in(install_dir());
    // Takes its argument by value, so v1 and expected keep their game file.
    auto without_bin = [](GameFiles files) {
      files.erase("bin/game.exe");
      return files;
    };
    // Without the marker, the remaining files must all belong to one release. For a repair both
    // comparisons are against the same files.
    EXPECT_TRUE(fs::exists(state / "applying") || rest == without_bin(v1) || rest == without_bin(expected));
  } else {
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(files_in(install_dir()), expected);
    // Had the hard-linked staged file been moved into place, the game file would share its data
    // with victim.bin and the count would be 2.
    EXPECT_EQ(link_count(install_dir() / "bin/game.exe"), 1u) << "the game file is the launcher's own";
    EXPECT_FALSE(fs::exists(state / "applying"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedLink,
    ::testing::Values(
        LinkCase{"StagingFolderUpdate", Planted::StagingFolder, LinkKind::Symbolic, Operation::Update},
        LinkCase{"StagingFolderRepair", Planted::StagingFolder, LinkKind::Symbolic, Operation::Repair},
        LinkCase{"StateFolderUpdate", Planted::StateFolder, LinkKind::Symbolic, Operation::Update},
        LinkCase{"StateFolderRepair", Planted::StateFolder, LinkKind::Symbolic, Operation::Repair},
        LinkCase{"BackupFolderUpdate", Planted::BackupFolder, LinkKind::Symbolic, Operation::Update},
        LinkCase{"GameFileFolderUpdate", Planted::GameFileFolder, LinkKind::Symbolic, Operation::Update},
        LinkCase{"GameFileFolderRepair", Planted::GameFileFolder, LinkKind::Symbolic, Operation::Repair},
        LinkCase{"PartialSymbolicUpdate", Planted::PartialFile, LinkKind::Symbolic, Operation::Update},
        LinkCase{"PartialHardUpdate", Planted::PartialFile, LinkKind::Hard, Operation::Update},
        LinkCase{"PartialSymbolicRepair", Planted::PartialFile, LinkKind::Symbolic, Operation::Repair},
        LinkCase{"StagedSymbolicUpdate", Planted::StagedFile, LinkKind::Symbolic, Operation::Update},
        LinkCase{"StagedHardUpdate", Planted::StagedFile, LinkKind::Hard, Operation::Update},
        LinkCase{"StagedHardRepair", Planted::StagedFile, LinkKind::Hard, Operation::Repair}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(EndToEndTest, StateRecordThatIsNoFileReadsAsUnreadable) {
  serve();
  const GameFiles v1 = data_files(3, 1000, 4);
  site_.publish("1.0.0", v1);
  ASSERT_EQ(run({"update"}).exit_code, 0);
  const fs::path record = install_dir() / ".launcher/installed.json";

  fs::remove(record);
  // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
  // here does, so a plain read of the record would hang.
  ASSERT_EQ(::mkfifo(record.c_str(), 0644), 0);
  const RunResult fifo = run({"status"});
  EXPECT_EQ(fifo.exit_code, 0) << fifo.err;

  fs::remove(record);
  // The opposite trap: /dev/zero opens at once but has no end, so reading it whole would not
  // finish.
  fs::create_symlink("/dev/zero", record);
  const RunResult device = run({"status"});
  EXPECT_EQ(device.exit_code, 0) << device.err;
}

TEST_F(EndToEndTest, SizesThatOverflowRefuseTheReleaseBeforeAnyDownload) {
  serve();
  GameFiles files = data_files(2, 100, 8);
  site_.publish("1.0.0", files);
  // Rewrite the sizes so that they add up past 2^64.
  Json manifest = Json::parse(testing::read_file(site_.root() / "manifest.json"));
  // 2^63 + 2^63 is 2^64, which wraps to 0 in 64 bits: an unchecked total would look like a release
  // that needs no space.
  manifest["files"][0]["size"] = std::uint64_t{1} << 63;
  manifest["files"][1]["size"] = std::uint64_t{1} << 63;
  const std::string text = manifest.dump(2);
  testing::write_file(site_.root() / "manifest.json", text);
  Json latest = Json::parse(testing::read_file(site_.root() / "latest.json"));
  // The digest must cover exactly the rewritten bytes; otherwise a refusal could come from the
  // mismatch instead of the sizes.
  latest["manifestSha256"] = updater::sha256_hex(text);
  testing::write_file(site_.root() / "latest.json", latest.dump());

  auto client = bridge();
  for (const char* command : {"check_for_game_update", "update_game"}) {
    const Json answer = client->call(command);
    EXPECT_EQ(error_code(answer), "invalid-manifest") << answer;
  }
  // Fetching latest.json and manifest.json is expected; only requests for file contents count as a
  // download.
  EXPECT_EQ(nginx_.access_log().find("/content/"), std::string::npos) << "nothing was downloaded";
}

TEST_F(EndToEndTest, ReleasesReachingIntoTheLaunchersOwnFolderAreRefused) {
  serve();
  GameFiles files = data_files(2, 100, 11);
  site_.publish("1.0.0", files);
  ASSERT_EQ(run({"update"}).exit_code, 0);
  // Differs from .launcher only in the case of one letter. Where file names ignore case, this
  // entry would be the launcher's own applying marker.
  files[".Launcher/applying"] = "release-1.0.1";
  site_.publish("1.0.1", files);

  auto client = bridge();
  const Json answer = client->call("update_game");
  EXPECT_EQ(error_code(answer), "invalid-path") << answer;
  EXPECT_FALSE(fs::exists(install_dir() / ".launcher/applying"));
  EXPECT_EQ(client->call("get_game_status")["value"]["complete"], true) << "the game still starts";
}

TEST_F(EndToEndTest, BytesThatAreNotUtf8AreAnsweredNotLost) {
  serve();
  site_.publish("1.0.0", data_files(2, 100, 9));
  // A raw 0xBD inside gameVersion, the digest still matching.
  std::string text = testing::read_file(site_.root() / "manifest.json");
  const std::string version = "\"gameVersion\": \"1.0.0\"";
  // Guards the replace below, which would throw if the text were not found, for example after a
  // change in the manifest's spacing.
  ASSERT_NE(text.find(version), std::string::npos);
  // 0xBD is a UTF-8 continuation byte with no lead byte before it, hence invalid. The backslash
  // after it ends the hex escape.
  text.replace(text.find(version), version.size(), "\"gameVersion\": \"1.0.0\xbd\"");
  testing::write_file(site_.root() / "manifest.json", text);
  Json latest = Json::parse(testing::read_file(site_.root() / "latest.json"));
  latest["manifestSha256"] = updater::sha256_hex(text);
  testing::write_file(site_.root() / "latest.json", latest.dump());

  auto client = bridge();
  for (const char* command : {"check_for_game_update", "update_game", "repair_game"}) {
    SCOPED_TRACE(command);
    const Json answer = client->call(command);
    // A null answer means the wait bound passed. Success and refusal both count here, since only
    // silence or a dead process is wrong.
    ASSERT_FALSE(answer.is_null()) << "every call is answered\n" << client->process().stderr_text();
  }
  const RunResult json_update = run({"--json", "update"});
  // A run ended by signal N reports 128 + N, so an abort (signal 6) would give 134.
  EXPECT_LT(json_update.exit_code, 128) << "no abort\n" << json_update.err;
}

TEST_F(EndToEndTest, TwoLaunchersNeverUpdateOneFolderAtOnce) {
  // Six files of 64 KiB at 16 KiB per second and connection take about 4 seconds each, so even
  // fully parallel downloads leave time for the second launcher.
  const GameFiles v1 = data_files(6, 64 * 1024, 10);
  site_.publish("1.0.0", v1);
  // Slow enough that the first update is surely still running.
  serve(16 * 1024);
  auto first = bridge();
  // send() returns without waiting for the answer, which leaves the update running while the test
  // goes on.
  const auto id = first->send("update_game");
  // Waiting for this phase makes sure the first update is under way before the second starts;
  // otherwise the second might get the folder first.
  ASSERT_TRUE(first->wait_event("launcher://phase", [](const Json& phase) { return phase["phase"] == "downloading"; }))
      << first->process().stderr_text();

  const RunResult second = run({"update"});
  EXPECT_NE(second.exit_code, 0);
  EXPECT_NE(second.err.find("Another launcher is updating this game folder"), std::string::npos) << second.err;
  const RunResult reading = run({"status"});
  EXPECT_EQ(reading.exit_code, 0) << "reading is never blocked\n" << reading.err;

  // Restarts the server without the limit, so the first update must carry on across the restart
  // and then finishes quickly.
  serve();
  const Json finished = first->answer(id);
  ASSERT_TRUE(finished["ok"]) << finished << first->process().stderr_text();
  EXPECT_EQ(files_in(install_dir()), v1);
  // The first bridge process is still alive here, so this succeeds only if the lock was released
  // when its update finished, not when the process ends.
  EXPECT_EQ(run({"update"}).exit_code, 0) << "the lock ends with the operation";
}

}  // namespace
}  // namespace morvane::e2e
