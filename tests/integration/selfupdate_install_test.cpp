/*
 * Runs the launcher's self-update from end to end: a local test server publishes a build, and the
 * installer downloads it, checks size and digest, and swaps it in for an executable in a temporary
 * folder. The first case goes through the command router, where a check stores the pending update
 * that the install then uses; the others call the installer directly. Failure cases compare the
 * exact message and the folder's contents, because a failed update must leave the running launcher
 * as it was. Progress events are gathered by a recording sink that the fixture shares across the
 * calls of one test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/plan/verifier.hpp"
#include "launcher/commands/launcher.hpp"
#include "launcher/commands/router.hpp"
#include "launcher/selfupdate/check.hpp"
#include "launcher/selfupdate/files.hpp"
#include "launcher/selfupdate/install.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "support/log_capture.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/test_files.hpp"
#include "support/test_server.hpp"

namespace morvane::selfupdate {
namespace {

namespace fs = std::filesystem;
using testing::TestServer;

// Throws instead of returning empty contents, so an unreadable file cannot pass for an empty one
// in a comparison. The fixture also calls this from its member initialisers, where a throw stops
// the test before its body runs.
std::string read_bytes(const fs::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) throw std::runtime_error("cannot read " + path.string());
  return *bytes;
}

/// A folder holding a launcher: a copy of a real program (/bin/true), to be
/// replaced by another real program (/bin/sh) that the server publishes.
class LauncherFolder : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so the executable's path, both programs'
  // bytes and the server are ready here. A non-fatal EXPECT is used because googletest's fatal
  // assertions cannot be used in a constructor.
  LauncherFolder() {
    testing::write_file(exe_, current_);
    EXPECT_TRUE(platform::make_executable(exe_).has_value());
    server_.get("/launcher", testing::reply(200, next_));
  }

  // Digest and size come from the bytes the caller expects, not from what the server holds at the
  // path. Passing next_ with a path that serves something else therefore gives a release whose
  // download cannot match.
  LauncherRelease release(const std::string& path, std::string_view bytes) const {
    return release(path, updater::sha256_hex(bytes), bytes.size());
  }
  LauncherRelease release(const std::string& path, std::string sha256, std::uint64_t size) const {
    return LauncherRelease{util::SemVer(0, 0, 4), net::Url::parse(server_.url(path)).value(), std::move(sha256), size,
                           std::nullopt};
  }

  /// Names in the launcher's folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declaration order matters: exe_ is built from dir_, so the folder has to come first.
  testing::TempDir dir_;
  fs::path exe_ = dir_.path() / "morvane-launcher";
  std::string current_ = read_bytes("/bin/true");
  std::string next_ = read_bytes("/bin/sh");
  TestServer server_{testing::shared_test_ca()};
  testing::RecordingSink events_;
};

TEST_F(LauncherFolder, CommandsCheckDownloadVerifyAndSwapInTheNewBuild) {
  const std::string digest = updater::sha256_hex(next_);
  // The descriptor carries the digest in upper case while the pending update is later compared
  // with the lower-case form. This shows that the check normalises the letters, so the comparison
  // after the download does not depend on how the publisher wrote them.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server_.get("/latest.json", testing::reply(200, Json{{"version", "0.0.4"},
                                                       {"url", server_.url("/moved")},
                                                       {"size", next_.size()},
                                                       {"sha256", upper},
                                                       {"notes", "Faster"}}
                                                      .dump()));
  // The published address only redirects. The check must report "/moved" as it was announced, and
  // the install must follow it to the real bytes.
  server_.get("/moved", testing::redirect("/launcher"));

  commands::Router router;
  // The command's callback captures this variable by reference, so assigning to it later changes
  // where the next check looks without registering the commands again.
  std::optional<std::string> descriptor = server_.url("/latest.json");
  commands::register_launcher_commands(router, {.endpoints = {},
                                                .clients = testing::test_clients(),
                                                .file_ops = testing::system_files(),
                                                .descriptor_url = [&] { return descriptor; },
                                                .executable_path = [&] { return exe_; }});
  LauncherState state;
  commands::CommandContext context{state, events_};
  testing::LogCapture log;

  auto checked = router.call("check_launcher_update", Json::object(), context);
  ASSERT_TRUE(checked.ok) << checked.value.dump();
  EXPECT_EQ(checked.value.dump(),
            Json({{"version", "0.0.4"}, {"notes", "Faster"}, {"downloadUrl", server_.url("/moved")}}).dump());
  // The install command takes no arguments; what it installs is this pending update, so a check
  // has to come first.
  ASSERT_NE(state.pending_launcher_update(), nullptr);
  EXPECT_EQ(state.pending_launcher_update()->sha256, digest);

  auto installed = router.call("install_launcher_update", Json::object(), context);
  ASSERT_TRUE(installed.ok) << installed.value.dump();
  EXPECT_TRUE(installed.value.is_null());

  EXPECT_EQ(read_bytes(exe_), next_);
  // The replaced build is kept under the old file's name, and the exact list of names below shows
  // that no new file is left after the swap.
  EXPECT_EQ(read_bytes(old_file_for(exe_)), current_);
  EXPECT_EQ(names(), (std::vector<std::string>{"morvane-launcher", "morvane-launcher.old"}));
  EXPECT_EQ(state.restart_target(), exe_);
  EXPECT_NE(state.pending_launcher_update(), nullptr) << "an install leaves the pending update in place";
  EXPECT_EQ(log.lines_with("launcher 0.0.4 installed at " + exe_.string()).size(), 1u);

  const auto progress = events_.payloads(events::kSelfUpdate);
  ASSERT_FALSE(progress.empty());
  // Starting from zero with a strict comparison means that the first event must already report
  // some bytes and that no two events may repeat a count. The last one must reach the full size,
  // so a finished download is always shown as finished.
  std::uint64_t previous = 0;
  for (const Json& payload : progress) {
    EXPECT_EQ(payload["totalBytes"], next_.size());
    EXPECT_GT(payload["downloadedBytes"].get<std::uint64_t>(), previous);
    previous = payload["downloadedBytes"].get<std::uint64_t>();
  }
  EXPECT_EQ(previous, next_.size());

  // The swapped-in build is the published program and may be run.
  auto child = platform::spawn_process({exe_, {"-c", "exit 7"}, std::nullopt});
  ASSERT_TRUE(child.has_value()) << child.error().message();
  EXPECT_EQ(child->wait(), 7);

  // A later check that finds nothing clears the pending update.
  descriptor = server_.url("/nothing-here");
  auto rechecked = router.call("check_launcher_update", Json::object(), context);
  ASSERT_TRUE(rechecked.ok) << rechecked.value.dump();
  EXPECT_TRUE(rechecked.value.is_null());
  EXPECT_EQ(state.pending_launcher_update(), nullptr);
  // With the pending update cleared, the same command that succeeded above has nothing to install
  // and must answer an error rather than install the earlier release again.
  auto again = router.call("install_launcher_update", Json::object(), context);
  ASSERT_FALSE(again.ok);
  EXPECT_EQ(
      again.value.dump(),
      Json({{"code", "self-update"}, {"message", "Launcher update failed: no launcher update was found"}}).dump());
  // The phrase appears twice because the log line puts its own prefix before the error's message,
  // which already starts with the same words.
  EXPECT_EQ(log.lines_with("launcher update failed: Launcher update failed: no launcher update was found").size(), 1u);
}

TEST_F(LauncherFolder, AnOldFileThatCannotBeDeletedIsMovedAside) {
  // A folder in the old file's place cannot be deleted as a file.
  testing::write_file(old_file_for(exe_) / "held", "x");

  // The old file's name has to be free before the current build can move there. Since the folder
  // cannot be deleted, it is renamed out of the way and the install goes on.
  auto installed = install_launcher_update(*testing::test_clients().downloads, testing::system_files(),
                                           release("/launcher", next_), exe_, events_);
  ASSERT_TRUE(installed.has_value()) << installed.error().message();

  EXPECT_EQ(read_bytes(exe_), next_);
  EXPECT_EQ(read_bytes(old_file_for(exe_)), current_);
  const auto entries = names();
  // Sorted order fixes the positions, as a name sorts before any longer name that starts with it:
  // entry 0 is the launcher, entry 1 the old file, entry 2 the one moved aside. Only the start of
  // that last name is checked because its ending is not known here.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(entries[2].starts_with("morvane-launcher.old-")) << entries[2];
  // The folder was moved whole, with its content, and not emptied.
  EXPECT_TRUE(fs::exists(dir_.path() / entries[2] / "held"));
}

TEST_F(LauncherFolder, FailedInstallsLeaveTheExecutableAndNoNewFile) {
  std::string tampered = next_;
  // Flipping one bit keeps the length the same, so the size check passes and only the digest can
  // tell the difference.
  tampered[tampered.size() / 2] ^= 0x01;
  server_.get("/long", testing::reply(200, next_ + "x"));
  // A chunked answer announces no length, so the excess can only be noticed while the body
  // arrives: 4097 bytes are streamed against a release of 4096.
  server_.get("/long-chunked", server_.stream(testing::StreamedBody::chunked(4097)));
  // One byte less than the release announces. If next_ were 1000 bytes long, the message would say
  // "download incomplete (999 of 1000 bytes)".
  server_.get("/short", testing::reply(200, next_.substr(0, next_.size() - 1)));
  server_.get("/empty", testing::reply(200, ""));
  server_.get("/tampered", testing::reply(200, tampered));
  server_.get("/missing", testing::reply(404, "not here"));
  server_.get("/unavailable", testing::reply(503));
  server_.get("/to-plain-http", testing::redirect("http://example.com/launcher"));
  const std::string size = std::to_string(next_.size());
  const std::string closed = "https://127.0.0.1:" + std::to_string(testing::closed_port()) + "/launcher";

  struct Case {
    std::string name;
    LauncherRelease release;
    std::string message;
  };
  const Case cases[] = {
      {"one byte too long", release("/long", next_), "Launcher update failed: the download is larger than announced"},
      {"chunked and too long", release("/long-chunked", testing::body_bytes(0, 4096)),
       "Launcher update failed: the download is larger than announced"},
      {"one byte short", release("/short", next_),
       "Launcher update failed: download incomplete (" + std::to_string(next_.size() - 1) + " of " + size + " bytes)"},
      {"empty body", release("/empty", next_), "Launcher update failed: download incomplete (0 of " + size + " bytes)"},
      {"wrong digest", release("/tampered", next_), "Launcher update failed: the download failed verification"},
      {"not found", release("/missing", next_), "Launcher update failed: server answered 404 Not Found"},
      {"unavailable", release("/unavailable", next_),
       "Launcher update failed: server answered 503 Service Unavailable"},
      {"redirect to plain http", release("/to-plain-http", next_),
       "Network error: the server redirected somewhere it should not"},
      {"nothing listening",
       LauncherRelease{util::SemVer(0, 0, 4), net::Url::parse(closed).value(), updater::sha256_hex(next_), next_.size(),
                       std::nullopt},
       "Network error: could not connect to the server"},
  };
  // All cases share one folder, so each must leave nothing but the untouched executable; a file
  // left by one would also upset the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto installed =
        install_launcher_update(*testing::test_clients().downloads, testing::system_files(), c.release, exe_, events_);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().message(), c.message);
    EXPECT_EQ(read_bytes(exe_), current_);
    EXPECT_EQ(names(), std::vector<std::string>{"morvane-launcher"});
  }
  // Even the bodies that are too long may not push the reported count above the announced total,
  // which would show more than 100 percent.
  for (const Json& payload : events_.payloads(events::kSelfUpdate)) {
    EXPECT_LE(payload["downloadedBytes"].get<std::uint64_t>(), payload["totalBytes"].get<std::uint64_t>());
  }
}

TEST_F(LauncherFolder, ANewFilePlantedAsALinkIsReplacedNeverWrittenThrough) {
  std::string tampered = next_;
  // The length stays right, so "/tampered" is downloaded in full and then fails verification,
  // while "/launcher" takes the path that succeeds. Both paths write a new file and so both could
  // reach the link's target.
  tampered[0] ^= 0x01;
  server_.get("/tampered", testing::reply(200, tampered));
  testing::TempDir outside;
  const fs::path victim = outside.path() / "victim";
  // The two kinds of link need separate proof. Not following symbolic links would do nothing for a
  // hard link, which is the victim's own file under a second name, so the planted name has to be
  // removed and a fresh file created.
  for (const bool hard : {false, true}) {
    for (const char* path : {"/tampered", "/launcher"}) {
      SCOPED_TRACE(std::string(hard ? "hard link, " : "symbolic link, ") + path);
      // Each round starts over, because a successful install in an earlier round has replaced the
      // executable.
      testing::write_file(exe_, current_);
      testing::write_file(victim, "the player's own file");
      // Removes the name only, not what a link points to. Without this, creating the next link
      // would fail if the name were still taken.
      fs::remove(new_file_for(exe_));
      if (hard) {
        fs::create_hard_link(victim, new_file_for(exe_));
      } else {
        fs::create_symlink(victim, new_file_for(exe_));
      }
      (void)install_launcher_update(*testing::test_clients().downloads, testing::system_files(), release(path, next_),
                                    exe_, events_);
      // The install's result is ignored above since it differs between the two paths; what counts
      // is that the victim's bytes are the same after either.
      EXPECT_EQ(read_bytes(victim), "the player's own file");
    }
  }
}

TEST_F(LauncherFolder, ANewFileThatCannotBeCreatedNamesTheFolder) {
  // A folder in the new file's place: the download cannot be written even
  // by a user who may write anywhere.
  fs::create_directory(new_file_for(exe_));

  auto installed = install_launcher_update(*testing::test_clients().downloads, testing::system_files(),
                                           release("/launcher", next_), exe_, events_);
  // The message names the folder rather than the new file, and adds the system's reason, here
  // EISDIR, so that the user knows where the launcher could not be written.
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message(), "Launcher update failed: cannot write to " + dir_.path().string() + " (" +
                                             describe_error(std::error_code(EISDIR, std::system_category())) +
                                             "). Download the new launcher by hand");
  EXPECT_EQ(read_bytes(exe_), current_);
  EXPECT_TRUE(fs::is_directory(new_file_for(exe_))) << "what was not ours is left alone";
}

TEST_F(LauncherFolder, AFolderTheUserCannotWriteToIsNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  // Read and execute without write lets the folder be listed and entered, but no file can be
  // created, renamed or deleted in it.
  fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto installed = install_launcher_update(*testing::test_clients().downloads, testing::system_files(),
                                           release("/launcher", next_), exe_, events_);
  // Restored before the first assertion: a failing ASSERT leaves the test at once, and the
  // temporary folder could then not be emptied.
  fs::permissions(dir_.path(), fs::perms::owner_all);

  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message(), "Launcher update failed: cannot write to " + dir_.path().string() + " (" +
                                             describe_error(std::error_code(EACCES, std::system_category())) +
                                             "). Download the new launcher by hand");
  EXPECT_EQ(read_bytes(exe_), current_);
  EXPECT_EQ(names(), std::vector<std::string>{"morvane-launcher"});
}

}  // namespace
}  // namespace morvane::selfupdate
