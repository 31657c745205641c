/*
 * Exercises how the installed state of a game folder is written, read back and guarded, on a real
 * temporary folder. Data runs from a manifest through record_state, which adds what it finds on
 * disk and writes installed.json, to load_state, which parses that file or falls back to the
 * legacy record. The serialiser and parser are also driven directly and compared with an
 * independently built JSON tree. Later tests cover the applying marker and the folder lock, using
 * injected file faults and a second process. Warnings are read from the fixture's log capture,
 * which keeps filling up during a test.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/install/install_guards.hpp"
#include "engine/install/install_layout.hpp"
#include "engine/install/installed_state.hpp"
#include "engine/install/installed_state_reader.hpp"
#include "engine/install/installed_state_recorder.hpp"
#include "engine/install/installed_state_writer.hpp"
#include "foundation/json.hpp"
#include "platform/file_ops.hpp"
#include "platform/platform.hpp"
#include "support/faulty_file_ops.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace morvane::updater {
namespace {

namespace fs = std::filesystem;

// Digests with the length of a SHA-256 in hex but unrelated to the files' contents. The tests can
// use them because record_state stores the digest the manifest gives.
const std::string kShaA(64, 'a');
const std::string kShaB(64, 'b');
const std::string kShaC(64, 'c');

// A failed read is reported but does not stop the test; the caller goes on with an empty string.
std::string read_bytes(const fs::path& path) {
  auto bytes = platform::read_file(path);
  EXPECT_TRUE(bytes.has_value()) << path;
  return bytes ? *bytes : std::string();
}

/// Sets a file's last-write time, in nanoseconds since the Unix epoch
/// (negative: before 1970).
void set_mtime(const fs::path& path, std::int64_t ns) {
  using namespace std::chrono;
  // The file clock may count from a different epoch than the system clock, so the Unix time is
  // converted rather than used as a raw count.
  fs::last_write_time(path, file_clock::from_sys(sys_time<nanoseconds>(nanoseconds(ns))));
}

// Whole seconds, rounded down, to match the unit of installed_at. Two calls around a recording
// therefore bracket the recorded value, even when all three fall in the same second.
std::uint64_t now_seconds() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

// Keeps the given order and any duplicates, so a test can hand the recorder an unsorted or
// repeating list.
GameManifest manifest_with(std::vector<std::pair<std::string, std::string>> path_and_digest) {
  GameManifest manifest;
  manifest.manifest_version = 1;
  manifest.manifest_id = "m-42";
  manifest.game_version = "1.2.3";
  manifest.channel = "live";
  for (auto& [path, digest] : path_and_digest) {
    // The announced size is 0 whatever the file holds; a recorded size other than 0 must therefore
    // have come from the disk.
    manifest.files.push_back({path, "files/" + path, 0, digest, false});
  }
  return manifest;
}

// The order of the records is kept, so comparing the result with a list checks the sorting as well
// as the names.
std::vector<std::string> paths_of(const FileRecords& records) {
  std::vector<std::string> paths;
  for (const auto& [path, record] : records) paths.push_back(path);
  return paths;
}

/// The same state built as a JSON tree and pretty-printed by nlohmann: the
/// reference for the hand-written serialiser's layout and escaping.
std::string reference_text(const InstalledState& state) {
  // Members are inserted in the order the serialiser writes them, since the two texts are compared
  // character by character.
  Json root;
  root["stateVersion"] = state.state_version;
  root["manifestId"] = state.manifest_id;
  root["gameVersion"] = state.game_version;
  root["channel"] = state.channel;
  root["installedAt"] = state.installed_at;
  // An empty set of sequences leaves the member out altogether, unlike a missing launch, which is
  // written as null.
  if (!state.release_sequences.empty()) {
    Json sequences = Json::object();
    for (const auto& [channel, sequence] : state.release_sequences) sequences[channel] = sequence;
    root["releaseSequences"] = sequences;
  }
  if (state.launch) {
    Json launch;
    launch["executable"] = state.launch->executable;
    launch["workingDirectory"] = state.launch->working_directory;
    // Starting from an explicit array makes a launch without arguments print as [] and not as
    // null.
    launch["arguments"] = Json::array();
    for (const auto& argument : state.launch->arguments) launch["arguments"].push_back(argument);
    root["launch"] = launch;
  } else {
    root["launch"] = nullptr;
  }
  // Made an object up front for the same reason: a state with no files must print {}.
  root["files"] = Json::object();
  for (const auto& [path, record] : state.files) {
    Json value;
    value["size"] = record.size;
    value["sha256"] = record.sha256;
    value["mtime"] = record.mtime ? Json(*record.mtime) : Json(nullptr);
    root["files"][path] = value;
  }
  return root.dump(2);
}

/// Another process holding a folder's lock: util-linux's flock(1) on the
/// lock file, running a shell that says so and then holds on until its
/// input ends.
class OtherProcessHoldingTheLock {
 public:
  // Starts the other process with two pipes: one carries its "held" message back, the other keeps
  // its shell waiting. If the pipes cannot be made the members stay at -1, and holds() then times
  // out and returns false.
  explicit OtherProcessHoldingTheLock(const fs::path& lock_file) {
    int output[2];
    int input[2];
    // Close-on-exec keeps the child from inheriting the parent's pipe ends. If it held the writing
    // end of its own input, closing ours would never give it an end of input, and let_go() would
    // wait for ever.
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(input, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made here do not carry the close-on-exec flag, so standard output and input
    // are what the child keeps of the pipes.
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    const std::string lock = lock_file.native();
    // flock starts the shell only once it has the lock, so "held" cannot arrive early. The shell
    // then blocks in read, which keeps the lock taken until the input ends.
    std::vector<std::string> words = {"flock", "--exclusive", lock, "sh", "-c", "echo held && read line"};
    // posix_spawnp wants an array of writable char pointers ending in null. The pointers lead into
    // `words`, which must not change until the call is done.
    std::vector<char*> arguments;
    for (auto& word : words) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    // The call returns an error number on failure and may leave the pid unspecified, so the pid is
    // reset to keep let_go() from waiting for a process that does not exist.
    if (::posix_spawnp(&pid_, "flock", &actions, nullptr, arguments.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    ::close(input[0]);
    // The parent keeps the reading end of the output and the writing end of the input. With its
    // copies of the child's ends closed, a child that dies early shows up as an end of file in
    // holds() and not as a long wait.
    output_ = output[0];
    input_ = input[1];
  }
  // The input has to end before the wait inside let_go() can finish; the output pipe is closed
  // after the process has gone.
  ~OtherProcessHoldingTheLock() {
    let_go();
    if (output_ >= 0) ::close(output_);
  }
  OtherProcessHoldingTheLock(const OtherProcessHoldingTheLock&) = delete;
  OtherProcessHoldingTheLock& operator=(const OtherProcessHoldingTheLock&) = delete;

  /// Waits (generously bounded) until the other process says it holds the lock.
  bool holds() {
    // The wait is limited to 60,000 ms, after which poll returns 0 and the answer is false.
    pollfd said{output_, POLLIN, 0};
    // Zero-filled and larger than the five bytes of "held" and its newline, so the text is still
    // terminated after the read.
    char text[8] = {};
    return ::poll(&said, 1, 60'000) == 1 && ::read(output_, text, sizeof text) > 0 &&
           std::string_view(text).starts_with("held");
  }

  /// Ends its input, so the shell ends and flock with it; waits for that.
  void let_go() {
    // Swapping in -1 makes a second call harmless, which matters because the destructor calls this
    // again after a test has done so.
    if (input_ >= 0) ::close(std::exchange(input_, -1));
    if (pid_ > 0) {
      int status = 0;
      // A signal can interrupt the wait, so it is repeated. Once it returns, flock has exited and
      // the lock can be taken by the caller.
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
  }

 private:
  // A value of -1 means there is no process to wait for, and in the two members below no
  // descriptor to close.
  pid_t pid_ = -1;
  int output_ = -1;
  int input_ = -1;
};

// Gives each test an install folder of its own, initially without a state folder, and a capture of
// the log.
class InstalledStateTest : public ::testing::Test {
 protected:
  const fs::path& dir() const { return install_dir_.path(); }
  InstallLayout layout() const { return InstallLayout(dir()); }

  testing::TempDir install_dir_;
  // Lines add up over a test, so checks made inside a loop compare with a count taken beforehand.
  testing::LogCapture log_;
};

// These names are the on-disk format: a folder recorded under one set of names would look empty to
// code that uses another.
TEST_F(InstalledStateTest, LayoutKeepsEverythingInTheHiddenStateFolder) {
  const InstallLayout layout(dir());
  EXPECT_EQ(layout.state_dir, dir() / ".launcher");
  EXPECT_EQ(layout.staging_dir, dir() / ".launcher" / "staging");
  EXPECT_EQ(layout.backup_dir, dir() / ".launcher" / "backup");
  EXPECT_EQ(layout.installed_file(), dir() / ".launcher" / "installed.json");
  EXPECT_EQ(layout.installed_temp_file(), dir() / ".launcher" / "installed.json.tmp");
  EXPECT_EQ(layout.legacy_file(), dir() / ".launcher" / "installed-manifest.json");
  EXPECT_EQ(layout.applying_marker(), dir() / ".launcher" / "applying");
}

// Neither a missing state folder nor an empty one is an error; both are what a folder looks like
// before a first install, so nothing is logged.
TEST_F(InstalledStateTest, FolderWithoutStateLoadsAsNothingInstalled) {
  EXPECT_FALSE(load_state(*testing::files_in(dir()), dir()).has_value());
  fs::create_directories(layout().state_dir);
  EXPECT_FALSE(load_state(*testing::files_in(dir()), dir()).has_value());
  EXPECT_TRUE(log_.lines_with("ignoring").empty());
}

TEST_F(InstalledStateTest, RecordedStateLoadsBackWithDiskMetadata) {
  testing::write_file(dir() / "bin" / "game.exe", "exe!");
  testing::write_file(dir() / "Data" / "a.pak", "pak contents");
  // The nanoseconds end in 123456789 so that rounding to micro- or milliseconds would be noticed,
  // provided the file system keeps them.
  set_mtime(dir() / "bin" / "game.exe", 1'700'000'000'123'456'789);
  set_mtime(dir() / "Data" / "a.pak", -315'619'200'000'000'000);  // 1960: no usable time
  // An older record is placed here to see that a successful recording removes it.
  testing::write_file(layout().legacy_file(), R"({"manifestId": "old", "gameVersion": "0.9", "files": {}})");

  auto manifest = manifest_with({{"bin/game.exe", kShaB}, {"Data/a.pak", kShaA}});
  manifest.files[0].size = 999;  // the record holds what is on disk, not what was announced
  manifest.launch = LaunchSpec{"bin/game.exe", "bin", {"-windowed"}};
  // Read on both sides of the recording, because the exact second stored cannot be known in
  // advance.
  const auto before = now_seconds();
  ASSERT_TRUE(record_state(*testing::files_in(dir()), dir(), manifest).has_value());
  const auto after = now_seconds();

  auto state = load_state(*testing::files_in(dir()), dir());
  ASSERT_TRUE(state.has_value());
  EXPECT_GE(state->installed_at, before);
  EXPECT_LE(state->installed_at, after);
  // Records come back sorted although the manifest named bin/game.exe first. Sizes are those of
  // the written contents, 12 bytes for "pak contents" and 4 for "exe!", and the time before 1970
  // becomes an empty mtime.
  InstalledState expected{
      2,
      "m-42",
      "1.2.3",
      "live",
      state->installed_at,
      manifest.launch,
      {{"Data/a.pak", {12, kShaA, std::nullopt}}, {"bin/game.exe", {4, kShaB, 1'700'000'000'123'456'789u}}},
      {}};
  EXPECT_EQ(*state, expected);
  // The result points into the vector itself and is not a copy, so it is valid only as long as the
  // records are left alone.
  EXPECT_EQ(find_record(state->files, "bin/game.exe"), &state->files[1].second);
  EXPECT_EQ(find_record(state->files, "bin/game"), nullptr);
  EXPECT_EQ(find_record(state->files, "BIN/game.exe"), nullptr) << "lookups are exact";

  EXPECT_FALSE(fs::exists(layout().legacy_file())) << "the legacy record goes once installed.json is written";
  EXPECT_FALSE(fs::exists(layout().installed_temp_file()));
}

// Fixes the text byte for byte, including the two-space indent, the member order and the lack of a
// final newline. The empty file gives size 0, and a time of one nanosecond before 1970 gives a
// null mtime.
TEST_F(InstalledStateTest, RecordedFileHasTheFixedLayout) {
  testing::write_file(dir() / "bin" / "game.exe", "exe!");
  testing::write_file(dir() / "Data" / "a.pak", "");
  set_mtime(dir() / "bin" / "game.exe", 1'700'000'000'123'456'789);
  set_mtime(dir() / "Data" / "a.pak", -1);
  auto manifest = manifest_with({{"bin/game.exe", kShaB}, {"Data/a.pak", kShaA}});
  manifest.launch = LaunchSpec{"bin/game.exe", ".", {"-windowed", "--lang=fr"}};
  ASSERT_TRUE(record_state(*testing::files_in(dir()), dir(), manifest).has_value());

  const std::string text = read_bytes(layout().installed_file());
  // Parsed first to obtain installedAt, the one value here that depends on the clock.
  auto state = parse_state(text);
  ASSERT_TRUE(state.has_value()) << state.error().detail();
  // Braces are doubled because fmt reads a single one as a placeholder; the three {} take the time
  // and the two digests.
  EXPECT_EQ(text, fmt::format(R"({{
  "stateVersion": 2,
  "manifestId": "m-42",
  "gameVersion": "1.2.3",
  "channel": "live",
  "installedAt": {},
  "launch": {{
    "executable": "bin/game.exe",
    "workingDirectory": ".",
    "arguments": [
      "-windowed",
      "--lang=fr"
    ]
  }},
  "files": {{
    "Data/a.pak": {{
      "size": 0,
      "sha256": "{}",
      "mtime": null
    }},
    "bin/game.exe": {{
      "size": 4,
      "sha256": "{}",
      "mtime": 1700000000123456789
    }}
  }}
}})",
                              state->installed_at, kShaA, kShaB));
}

// Each state is checked twice: its text against the reference tree, and the state parsed back from
// that text against the original. The first catches wrong layout or escaping, the second a reader
// that disagrees with the writer.
TEST_F(InstalledStateTest, SerialisedTextMatchesAPrettyPrintedJsonTree) {
  // This is 18446744073709551615, which a double cannot hold exactly, so a number that passed
  // through floating point would not compare equal.
  const std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::string name;
    InstalledState state;
  } cases[] = {
      {"no launch, no files", {2, "m", "1", "", 0, std::nullopt, {}, {}}},
      {"launch without arguments",
       {2, "m", "1", "beta", 5, LaunchSpec{"game.exe", ".", {}}, {{"a", {1, kShaA, 2}}}, {}}},
      {"a signed release's sequence", {2, "m", "1", "", 0, std::nullopt, {}, {{"production", 41}}}},
      {"texts needing escapes",
       {2,
        "quote\" back\\slash",
        "\b\f\n\r\t",
        "\x01\x1f\x7f",
        0,
        LaunchSpec{"d\xC3\xA9j\xC3\xA0/\xE6\x97\xA5\xE6\x9C\xAC.exe", "x", {"\"", "\\u0041", ""}},
        {{"\xF0\x9F\x8E\xAE/ctl\x02", {0, "", std::nullopt}}},
        {}}},
      {"numbers at their limits",
       {std::numeric_limits<std::uint32_t>::max(),
        "m",
        "1",
        "",
        max64,
        std::nullopt,
        {{"a", {max64, kShaA, max64}}, {"b", {0, kShaB, 0}}},
        {{"beta", max64}, {"production", 1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = serialize_state(c.state);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, reference_text(c.state));
    auto back = parse_state(*text);
    ASSERT_TRUE(back.has_value()) << back.error().detail();
    EXPECT_EQ(*back, c.state);
  }
}

// Uses enough records that the writer has to hand its text over in several pieces, then joins the
// pieces to see that nothing is lost or repeated at the seams.
TEST_F(InstalledStateTest, AStateOfManyFilesIsWrittenInPartsThatReadBackWhole) {
  InstalledState state{2, "m", "1", "", 0, std::nullopt, {}, {}};
  for (int i = 0; i < 20000; ++i) {
    // Padding to five digits makes number order and byte order agree (00009 before 00010), so the
    // list already has the order in which it is read back.
    state.files.emplace_back(fmt::format("data/{:05}.pak", i), FileRecord{static_cast<std::uint64_t>(i), kShaA, 7});
  }
  std::vector<FileRecordText> records;
  for (const auto& [path, record] : state.files) records.push_back({path, record.size, record.sha256, record.mtime});
  std::vector<std::string> parts;
  // Each part is copied, because a string_view does not own its text. Returning an empty expected
  // value tells the writer that the part was accepted.
  ASSERT_TRUE(write_state(state, records, [&parts](std::string_view part) -> std::expected<void, std::error_code> {
    parts.emplace_back(part);
    return {};
  }));

  // A single part would mean that the whole text had been built up before the first call.
  EXPECT_GT(parts.size(), 1U);
  std::string joined;
  for (const std::string& part : parts) joined += part;
  auto back = parse_state(joined);
  ASSERT_TRUE(back.has_value()) << back.error().detail();
  EXPECT_EQ(*back, state);
}

// The byte FF cannot occur in UTF-8. Such a path is refused, with a message naming the kind of
// text at fault, and not written with a substitute character.
TEST_F(InstalledStateTest, TextThatIsNotUtf8CannotBeSerialised) {
  InstalledState state{2, "m", "1", "", 0, std::nullopt, {{"bad\xFF.pak", {0, kShaA, std::nullopt}}}, {}};
  auto text = serialize_state(state);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), LauncherError::Kind::Other);
  EXPECT_EQ(text.error().message(), "cannot write the installed state: a file path is not valid UTF-8");
}

// Order goes by unsigned byte values, not by alphabet or locale: "D" (44 hex) comes before "b"
// (62), "d" (64) and "z" (7A), and the accented name starting with C3 comes last.
TEST_F(InstalledStateTest, FilesAreWrittenAndLoadedInByteOrder) {
  const std::vector<std::string> sorted = {"Data/a.pak", "bin/x.dll", "data/a.pak", "z.txt", "\xC3\xA9t\xC3\xA9.txt"};
  for (const auto& path : sorted) testing::write_file(dir() / path, path);
  // Named out of order on purpose; a recorder that kept the manifest's order would put the
  // accented name first.
  auto manifest = manifest_with(
      {{sorted[4], kShaA}, {sorted[2], kShaA}, {sorted[0], kShaA}, {sorted[3], kShaA}, {sorted[1], kShaA}});
  ASSERT_TRUE(record_state(*testing::files_in(dir()), dir(), manifest).has_value());

  const std::string text = read_bytes(layout().installed_file());
  std::size_t previous = 0;
  for (const auto& path : sorted) {
    // The quotes and the opening brace tie the match to the record's key. Each position must lie
    // beyond the one before it.
    auto at = text.find("\"" + path + "\": {");
    ASSERT_NE(at, std::string::npos) << path;
    EXPECT_GT(at, previous) << path << " is out of order";
    previous = at;
  }
  auto state = load_state(*testing::files_in(dir()), dir());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(paths_of(state->files), sorted);
}

// The manifest names b.pak twice, first with kShaA and then with kShaC. One record remains,
// holding kShaC, and the sorting puts it second.
TEST_F(InstalledStateTest, LaterDuplicateInTheManifestReplacesTheEarlierOne) {
  testing::write_file(dir() / "a.pak", "a");
  testing::write_file(dir() / "b.pak", "b");
  ASSERT_TRUE(record_state(*testing::files_in(dir()), dir(),
                           manifest_with({{"b.pak", kShaA}, {"a.pak", kShaA}, {"b.pak", kShaC}}))
                  .has_value());
  auto state = load_state(*testing::files_in(dir()), dir());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(paths_of(state->files), (std::vector<std::string>{"a.pak", "b.pak"}));
  EXPECT_EQ(state->files[1].second.sha256, kShaC);
}

TEST_F(InstalledStateTest, RefusedRecordingLeavesThePreviousRecordsUntouched) {
  const struct {
    std::string name;
    std::string missing_or_unsafe;
    LauncherError error;
  } cases[] = {
      {"file missing on disk", "Data/gone.pak",
       LauncherError::install_failed("Data/gone.pak vanished after install: No such file or directory (os error 2)")},
      {"file under a file", "present.pak/inner",
       LauncherError::install_failed("present.pak/inner vanished after install: Not a directory (os error 20)")},
      {"unsafe path", "../outside.pak", LauncherError::invalid_path("../outside.pak")},
  };
  // Listed first in each manifest below, so the recorder meets a good entry before the bad one. It
  // also serves as the plain file under which "present.pak/inner" cannot exist.
  testing::write_file(dir() / "present.pak", "here");
  // Not valid JSON, which makes the later comparison purely one of bytes: a recorder that parsed
  // and rewrote the old state could not reproduce it.
  const std::string old_state = "{\"stateVersion\": 2} and not even valid";
  const std::string legacy = R"({"manifestId": "old", "gameVersion": "0.9", "files": {}})";
  testing::write_file(layout().installed_file(), old_state);
  testing::write_file(layout().legacy_file(), legacy);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = record_state(*testing::files_in(dir()), dir(),
                               manifest_with({{"present.pak", kShaA}, {c.missing_or_unsafe, kShaB}}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(read_bytes(layout().installed_file()), old_state);
    EXPECT_EQ(read_bytes(layout().legacy_file()), legacy);
    EXPECT_FALSE(fs::exists(layout().installed_temp_file()));
  }
}

// Takes the two steps in turn, writing the temporary file and renaming it over installed.json. The
// legacy record must outlive a failure in either, since it may be removed only once the new state
// is in place.
TEST_F(InstalledStateTest, WriteAndRenameFailuresAreFileErrorsAndKeepTheLegacyRecord) {
  testing::write_file(dir() / "a.pak", "a");
  const std::string legacy = R"({"manifestId": "old", "gameVersion": "0.9", "files": {}})";
  testing::write_file(layout().legacy_file(), legacy);
  const auto manifest = manifest_with({{"a.pak", kShaA}});

  // The temporary name is taken by a folder: the write fails, installed.json
  // is never touched.
  testing::write_file(layout().installed_file(), "old");
  fs::create_directories(layout().installed_temp_file());
  auto result = record_state(*testing::files_in(dir()), dir(), manifest);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), LauncherError::io("Is a directory (os error 21)"));
  EXPECT_EQ(read_bytes(layout().installed_file()), "old");
  // Frees the temporary name again so that the next recording gets past the write and reaches the
  // rename.
  fs::remove(layout().installed_temp_file());

  // installed.json itself is a folder with contents: the rename fails and
  // the temporary file is cleaned away.
  fs::remove(layout().installed_file());
  testing::write_file(layout().installed_file() / "keep", "");
  result = record_state(*testing::files_in(dir()), dir(), manifest);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), LauncherError::Kind::Io);
  EXPECT_FALSE(fs::exists(layout().installed_temp_file()));
  EXPECT_EQ(read_bytes(layout().legacy_file()), legacy);
}

// Whatever is wrong with installed.json, the result must be the same: one warning with a position,
// then the legacy record in its place. Both load_state and load_state_outline have to follow this
// rule.
TEST_F(InstalledStateTest, UnreadableStateIsLoggedAndTheLegacyRecordUsedInstead) {
  // A valid text from which the broken ones are derived, so that each differs from a readable
  // state in the one respect its name gives.
  const std::string good = *serialize_state(
      {2, "m-42", "1.2.3", "live", 1, std::nullopt, {{"bin/game.exe", {4, kShaB, 7}}, {"x", {1, kShaA, 8}}}, {{"production", 3}}});
  // Changes the first match in a copy of the good text. If the fragment is missing the check fails
  // and replace throws, so a change in layout cannot leave a case testing an undamaged text.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  std::string random_bytes(300, '\0');
  std::uint32_t seed = 12345;
  // The fixed seed yields the same 300 bytes on every run, so a failure can be repeated.
  for (char& c : random_bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 23);

  // The version 4294967296 is one more than 32 bits can hold, so it must be refused and not wrap
  // round to 0. A repeated path is refused here too, although a manifest may repeat one.
  const struct {
    std::string name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"truncated after the brace", good.substr(0, 1)},
      {"truncated in a key", good.substr(0, good.find("manifestId") + 4)},
      {"truncated in the files", good.substr(0, good.find(kShaB) + 10)},
      {"truncated before the last brace", good.substr(0, good.size() - 1)},
      {"random bytes", random_bytes},
      {"missing channel", replaced("  \"channel\": \"live\",\n", "")},
      {"missing files", replaced("\"files\"", "\"filez\"")},
      {"negative size", replaced("\"size\": 4", "\"size\": -4")},
      {"fractional mtime", replaced("\"mtime\": 7", "\"mtime\": 7.5")},
      {"size as text", replaced("\"size\": 4", "\"size\": \"4\"")},
      {"digest as number", replaced("\"sha256\": \"" + kShaB + "\"", "\"sha256\": 5")},
      {"files as array", good.substr(0, good.find("\"files\"")) + "\"files\": []\n}"},
      {"file value as text",
       replaced("\"x\": {\n      \"size\": 1,\n      \"sha256\": \"" + kShaA + "\",\n      \"mtime\": 8\n    }",
                "\"x\": \"" + kShaA + "\"")},
      {"launch as text", replaced("\"launch\": null", "\"launch\": \"game.exe\"")},
      {"stateVersion beyond 32 bits", replaced("\"stateVersion\": 2", "\"stateVersion\": 4294967296")},
      {"repeated path", replaced("\"x\": {", "\"bin/game.exe\": {")},
      {"text not UTF-8", replaced("m-42", "m-\xFF")},
      {"trailing text", good + "\nx"},
      {"second document", good + "{}"},
      {"array at the root", "[" + good + "]"},
  };
  const std::string legacy = R"({"manifestId": "old", "gameVersion": "0.9", "files": {"a.pak": ")" + kShaA + R"("}})";
  // The legacy record holds only a digest for each file, so size becomes 0 and mtime stays empty.
  // The install time is 0, and the channel is empty because the record names none.
  const InstalledState migrated{2, "old", "0.9", "", 0, std::nullopt, {{"a.pak", {0, kShaA, std::nullopt}}},
                                {}};
  const std::string warning =
      "[morvane_launcher_lib::updater::state][WARN] ignoring unreadable " + layout().installed_file().string() + ": ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(layout().installed_file(), c.text);
    testing::write_file(layout().legacy_file(), legacy);
    // Taken before the load, since earlier iterations have already logged the same warning.
    const auto logged = log_.lines_with("ignoring unreadable").size();
    auto state = load_state(*testing::files_in(dir()), dir());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(*state, migrated);
    auto lines = log_.lines_with("ignoring unreadable");
    // Exactly one new line: the fallback itself must add no warning.
    ASSERT_EQ(lines.size(), logged + 1);
    EXPECT_EQ(lines.back().substr(0, warning.size()), warning);
    EXPECT_NE(lines.back().find(" at line "), std::string::npos) << lines.back();
    EXPECT_EQ(read_bytes(layout().legacy_file()), legacy) << "loading never touches the legacy record";

    // The quick check's read of the same folder: the same state, whole.
    auto outline = load_state_outline(*testing::files_in(dir()), dir());
    ASSERT_TRUE(outline.has_value());
    // A migrated state arrives with its records included, unlike the outline of a large
    // installed.json, which carries stamps alone.
    EXPECT_TRUE(outline->complete);
    EXPECT_EQ(outline->state, migrated);
    // The one migrated file has no mtime, and the stamps have to say so.
    EXPECT_TRUE(outline->stamps.any_untimed());
    // The outline read meets the same broken file and logs once more, which makes two lines for
    // this case.
    EXPECT_EQ(log_.lines_with("ignoring unreadable").size(), logged + 2);

    // With the fallback gone as well, both readers must report that nothing is installed.
    fs::remove(layout().legacy_file());
    EXPECT_FALSE(load_state(*testing::files_in(dir()), dir()).has_value());
    EXPECT_FALSE(load_state_outline(*testing::files_in(dir()), dir()).has_value());
  }
}

TEST_F(InstalledStateTest, ALargeStateReadsTheSameInPartsAndItsOutlineKeepsTheStamps) {
  // Larger than the parts it is read in.
  InstalledState state{2, "m-42", "1.2.3", "live", 9, LaunchSpec{"bin/game.exe", ".", {}}, {}, {{"production", 3}}};
  for (int i = 0; i < 4000; ++i) {
    // Every value depends on i, so a record lost or mixed up between parts shows: i = 1234 gives
    // region_012/tile_01234.dds with size 8638. The padding keeps the paths in byte order.
    state.files.emplace_back(fmt::format("Data/Textures/World/region_{:03}/tile_{:05}.dds", i / 100, i),
                             FileRecord{static_cast<std::uint64_t>(i) * 7, kShaA, 1'700'000'000'000'000'000u + i});
  }
  testing::write_file(layout().installed_file(), *serialize_state(state));

  EXPECT_EQ(load_state(*testing::files_in(dir()), dir()), state);
  auto outline = load_state_outline(*testing::files_in(dir()), dir());
  ASSERT_TRUE(outline.has_value());
  // False says that the file records were left out of outline->state; their paths, sizes and times
  // are in the stamps.
  EXPECT_FALSE(outline->complete);
  // The outline must match in all other members, so the expected state is the full one with its
  // records taken away.
  InstalledState without_records = state;
  without_records.files.clear();
  EXPECT_EQ(outline->state, without_records);
  ASSERT_EQ(outline->stamps.size(), state.files.size());
  EXPECT_FALSE(outline->stamps.any_untimed());
  for (std::size_t i = 0; i < state.files.size(); ++i) {
    const auto stamp = outline->stamps[i];
    const auto& [path, record] = state.files[i];
    // Digests are not part of a stamp and are not compared. Reading through mtime is fine because
    // the loop above gave each record a time.
    ASSERT_EQ(std::tie(stamp.path, stamp.size, stamp.mtime_ns), std::tie(path, record.size, *record.mtime)) << i;
  }

  // A record that cannot be opened to be read in parts is read whole.
  testing::FaultyFileOps faulty(dir());
  // Makes opening for a read in parts fail. The same state must still come back, and without a
  // warning, because the file itself is readable.
  faulty.fail(testing::FileOp::OpenDocument, 0, std::errc::io_error);
  EXPECT_EQ(load_state(faulty, dir()), state);
  EXPECT_TRUE(log_.lines_with("ignoring").empty());
}

TEST_F(InstalledStateTest, WarningNamesWhatIsWrongAndWhere) {
  testing::write_file(layout().installed_file(),
                      "{\"stateVersion\": 2, \"manifestId\": \"m\", \"gameVersion\": \"1\",\n"
                      " \"installedAt\": 0, \"files\": {\"a\": {\"size\": -1, \"sha256\": \"\"}}}");
  EXPECT_FALSE(load_state(*testing::files_in(dir()), dir()).has_value());
  EXPECT_EQ(
      log_.lines_with("ignoring unreadable"),
      std::vector<std::string>{"[morvane_launcher_lib::updater::state][WARN] ignoring unreadable " +
                               layout().installed_file().string() + ": missing member `channel` at line 2, column 62"});
}

// Covers what the reader accepts beyond the writer's own output: another key order, unknown
// members, a higher stateVersion and trailing white space. Absent or null optional members get
// defaults, such as "." for the working directory and an empty argument list.
TEST_F(InstalledStateTest, StateIsReadLeniently) {
  const std::string digest = kShaA;
  const struct {
    std::string name;
    std::string text;
    InstalledState expected;
  } cases[] = {
      {"any key order, unknown keys, absent launch and mtime, files unsorted",
       R"({"files": {"b": {"sha256": ")" + digest + R"(", "size": 2, "note": 1}, "A": {"size": 1, "sha256": ")" +
           digest +
           R"(", "mtime": 9}},
           "future": {"x": [1, 2]}, "installedAt": 77, "channel": "", "gameVersion": "2",
           "manifestId": "m", "stateVersion": 7}  )"
           "\n\t",
       {7, "m", "2", "", 77, std::nullopt, {{"A", {1, digest, 9}}, {"b", {2, digest, std::nullopt}}}, {}}},
      {"null launch and mtime",
       R"({"stateVersion": 2, "manifestId": "m", "gameVersion": "2", "channel": "c", "installedAt": 0,
           "launch": null, "files": {"a": {"size": 0, "sha256": "", "mtime": null}}})",
       {2, "m", "2", "c", 0, std::nullopt, {{"a", {0, "", std::nullopt}}}, {}}},
      {"launch with defaults",
       R"({"stateVersion": 2, "manifestId": "m", "gameVersion": "2", "channel": "c", "installedAt": 0,
           "launch": {"executable": "g.exe", "arguments": null, "extra": true}, "files": {}})",
       {2, "m", "2", "c", 0, LaunchSpec{"g.exe", ".", {}}, {}, {}}},
      {"launch in full",
       R"({"stateVersion": 2, "manifestId": "m", "gameVersion": "2", "channel": "c", "installedAt": 0,
           "launch": {"arguments": ["-a", "b c"], "workingDirectory": "bin", "executable": "bin/g.exe"},
           "files": {}})",
       {2, "m", "2", "c", 0, LaunchSpec{"bin/g.exe", "bin", {"-a", "b c"}}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(layout().installed_file(), c.text);
    auto state = load_state(*testing::files_in(dir()), dir());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(*state, c.expected);
  }
  // Being lenient also means being quiet; none of these texts may be reported as unreadable.
  EXPECT_TRUE(log_.lines_with("ignoring").empty());
}

TEST_F(InstalledStateTest, LegacyRecordIsMigratedInMemoryOnly) {
  const std::string legacy = R"({"manifestId": "old", "gameVersion": "0.9", "unknown": 1,
      "files": {"data/b.pak": ")" +
                             kShaB + R"(", "Data/a.pak": ")" + kShaA + R"("},
      "launch": {"executable": "game.exe", "arguments": ["-x"]}})";
  testing::write_file(layout().legacy_file(), legacy);
  // A folder where installed.json should be cannot be read: that is not
  // worth a warning, the legacy record is simply tried.
  fs::create_directories(layout().installed_file());

  auto state = load_state(*testing::files_in(dir()), dir());
  ASSERT_TRUE(state.has_value());
  // The files come out sorted, with "Data/a.pak" first although the text names "data/b.pak" first.
  // The working directory, absent from the text, takes its default.
  const InstalledState expected{2,
                                "old",
                                "0.9",
                                "",
                                0,
                                LaunchSpec{"game.exe", ".", {"-x"}},
                                {{"Data/a.pak", {0, kShaA, std::nullopt}}, {"data/b.pak", {0, kShaB, std::nullopt}}},
                                {}};
  EXPECT_EQ(*state, expected);
  // Loading converts the record in memory and leaves the file as it was; replacing it is up to a
  // later recording.
  EXPECT_EQ(read_bytes(layout().legacy_file()), legacy);
  EXPECT_TRUE(log_.lines_with("ignoring").empty());

  // A channel is taken over when the legacy record has one, and a null launch counts as no launch.
  testing::write_file(layout().legacy_file(),
                      R"({"manifestId": "old", "gameVersion": "0.9", "channel": "beta", "launch": null,
                          "files": {"a": ")" +
                          kShaA + R"("}})");
  state = load_state(*testing::files_in(dir()), dir());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->channel, "beta");
  EXPECT_FALSE(state->launch.has_value());
}

// In turn: no text, no files member, a number in place of a digest, and text after the document.
// Each leaves nothing to fall back on.
TEST_F(InstalledStateTest, UnreadableLegacyRecordMeansNothingInstalledWithoutAWarning) {
  for (std::string text : {"", "{\"manifestId\": \"old\", \"gameVersion\": \"0.9\"}",
                           "{\"manifestId\": \"old\", \"gameVersion\": \"0.9\", \"files\": {\"a\": 5}}",
                           "{\"manifestId\": \"old\", \"gameVersion\": \"0.9\", \"files\": {}} x"}) {
    SCOPED_TRACE(text);
    testing::write_file(layout().legacy_file(), text);
    EXPECT_FALSE(load_state(*testing::files_in(dir()), dir()).has_value());
  }
  // Looks at the whole log, not just at lines with a certain word, so no message of any kind may
  // appear.
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(InstalledStateTest, ApplyingMarkerLifecycle) {
  EXPECT_FALSE(applying_marker_present(*testing::files_in(dir()), dir()));
  clear_applying(*testing::files_in(dir()), dir());  // nothing to clear is fine

  ASSERT_TRUE(mark_applying(*testing::files_in(dir()), dir(), "m-42").has_value()) << "creates the state folder";
  EXPECT_TRUE(applying_marker_present(*testing::files_in(dir()), dir()));
  EXPECT_EQ(read_bytes(layout().applying_marker()), "m-42");
  // The second id is shorter than the first, so writing over the old bytes without cutting them
  // off would leave "m-72".
  ASSERT_TRUE(mark_applying(*testing::files_in(dir()), dir(), "m-7").has_value());
  EXPECT_EQ(read_bytes(layout().applying_marker()), "m-7");

  clear_applying(*testing::files_in(dir()), dir());
  EXPECT_FALSE(applying_marker_present(*testing::files_in(dir()), dir()));
  // An install folder that does not exist has no marker; asking about it is not an error.
  EXPECT_FALSE(applying_marker_present(*testing::files_in(dir() / "nowhere"), dir() / "nowhere"));
}

TEST_F(InstalledStateTest, MarkingAgainNeverTakesTheMarkerAwayFirst) {
  // A marker already there may be all that stands for a folder left mixed
  // by a run that stopped: writing it again must replace it in one step.
  ASSERT_TRUE(mark_applying(*testing::files_in(dir()), dir(), "m-1"));
  // No fault is set here; the wrapper serves to observe the file calls that mark_applying makes.
  testing::FaultyFileOps ops(dir());
  std::vector<std::string> touched;
  // Checks after each reported call that the marker still exists, and notes any call that would
  // empty or remove it under its own name. The first check alone would miss truncation, which
  // leaves the file in place.
  ops.watch([&](const testing::FileCall& call) {
    const bool truncating = call.op == testing::FileOp::OpenForWriting;
    const bool removing = call.op == testing::FileOp::RemoveFile || call.op == testing::FileOp::RemoveTree;
    if ((truncating || removing) && call.path == layout().applying_marker()) touched.push_back(call.path.string());
    EXPECT_TRUE(fs::exists(layout().applying_marker())) << "after a call on " << call.path;
  });
  ASSERT_TRUE(mark_applying(ops, dir(), "m-2"));
  EXPECT_TRUE(touched.empty()) << "the marker's own name was emptied before being written again";
  EXPECT_EQ(read_bytes(layout().applying_marker()), "m-2");
  // The new text goes through a temporary name, and nothing may remain there once the marker has
  // been replaced.
  EXPECT_FALSE(fs::exists(layout().applying_temp_file()));
}

// clear_applying reports no result to its caller, so the log is the only sign of a failure.
// Removal and the flush of the folder after it are made to fail separately, because they leave the
// marker in different states.
TEST_F(InstalledStateTest, MarkerThatCannotBeClearedIsLoggedAndStaysWhereItMatters) {
  const std::string refused = describe_error(std::make_error_code(std::errc::permission_denied));

  ASSERT_TRUE(mark_applying(*testing::files_in(dir()), dir(), "m-1"));
  testing::FaultyFileOps removal(dir());
  removal.fail(testing::FileOp::RemoveFile, 1, std::errc::permission_denied);
  clear_applying(removal, dir());
  EXPECT_TRUE(applying_marker_present(*testing::files_in(dir()), dir()))
      << "a marker left in place only means another check";
  EXPECT_EQ(
      log_.lines_with("applying marker"),
      std::vector<std::string>{"[morvane_launcher_lib::updater::state][WARN] could not remove the applying marker " +
                               layout().applying_marker().string() + ": " + refused});

  testing::FaultyFileOps flush(dir());
  // Here the removal succeeds and only the flush fails, so the marker is gone but its removal may
  // not yet be on disk.
  flush.fail(testing::FileOp::FlushFolder, 1, std::errc::permission_denied);
  clear_applying(flush, dir());
  EXPECT_FALSE(applying_marker_present(*testing::files_in(dir()), dir()));
  EXPECT_EQ(log_.lines_with("could not flush"),
            std::vector<std::string>{
                "[morvane_launcher_lib::updater::state][WARN] could not flush the removal of the applying marker in " +
                layout().state_dir.string() + ": " + refused});

  clear_applying(flush, dir());
  // Both earlier warnings contain these words, so a count still at 2 shows that the third call
  // logged nothing.
  EXPECT_EQ(log_.lines_with("applying marker").size(), 2u) << "no marker to clear is no failure";
}

// Fails at two different points: first the state folder cannot be created because its parent is a
// plain file, then the marker's own name is taken by a folder with contents.
TEST_F(InstalledStateTest, MarkerThatCannotBeWrittenIsAFileError) {
  testing::write_file(dir() / "file", "not a folder");
  auto result = mark_applying(*testing::files_in(dir() / "file"), dir() / "file", "m");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), LauncherError::Kind::Io);

  fs::create_directories(layout().applying_marker() / "inside");
  result = mark_applying(*testing::files_in(dir()), dir(), "m");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), LauncherError::io("Is a directory (os error 21)"));
}

TEST_F(InstalledStateTest, AFolderLockedByAnotherProcessIsBusyUntilThatProcessLetsGo) {
  const auto files = platform::confined_file_ops(dir());
  // Needed before the other process starts, because flock creates a missing lock file but not the
  // folder it belongs in.
  fs::create_directories(layout().state_dir);
  OtherProcessHoldingTheLock other(layout().lock_file());
  // Must succeed before the lock is tried; otherwise the test could take the lock first and never
  // see the folder busy.
  ASSERT_TRUE(other.holds());
  auto refused = lock_install_folder(*files, dir());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), LauncherError::busy_elsewhere());

  // Returns after the other process has been collected, so the attempt that follows does not race
  // with its exit.
  other.let_go();
  EXPECT_TRUE(lock_install_folder(*files, dir()).has_value());
}

// Busy is kept for a lock that someone else holds. A folder in the lock file's place fails on
// opening, before any question of who holds it, and keeps its own error text.
TEST_F(InstalledStateTest, ALockFileThatCannotBeOpenedIsAFileErrorNotBusy) {
  fs::create_directories(layout().lock_file());
  auto refused = lock_install_folder(*platform::confined_file_ops(dir()), dir());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), LauncherError::io("Is a directory (os error 21)"));
}

}  // namespace
}  // namespace morvane::updater
