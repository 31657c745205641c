/*
 * Runs plan_update against real temporary folders and compares the plan it returns: files to fetch
 * with a reason, files to delete, scan reports and log lines. A test turns path and content pairs
 * into a validated release, and where needed writes and records them as an installation. It then
 * disturbs the disk, the records or the manifest, and plans. The disturbance has to come after the
 * recording, since the records must describe the folder as it was before. Most tests go through
 * the plan() helper; those that need their own sink or hash function call plan_update directly.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "engine/install/installed_state.hpp"
#include "engine/install/installed_state_reader.hpp"
#include "engine/install/installed_state_recorder.hpp"
#include "engine/plan/planner.hpp"
#include "engine/plan/verifier.hpp"
#include "engine/release/manifest.hpp"
#include "foundation/json.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace morvane::updater {
namespace {

namespace fs = std::filesystem;

// Relative file URLs in the manifest resolve against this address, so "files/x" ends up under
// live/files/x.
constexpr std::string_view kManifestUrl = "https://dist.example.com/live/manifest.json";

/// A ProgressSink that keeps the scan reports, and can act on the first.
class ScanRecorder final : public ProgressSink {
 public:
  void phase(contract::Phase) override {}
  // The report is stored before the callback runs, so a size of 1 marks the first report and the
  // callback fires once. It runs with mutex_ held: a callback that calls scans() on the same
  // recorder would deadlock, because std::mutex is not recursive.
  void scan(std::uint64_t checked, std::uint64_t total) override {
    std::lock_guard lock(mutex_);
    scans_.emplace_back(checked, total);
    if (on_first_scan && scans_.size() == 1) on_first_scan();
  }
  void progress(const ProgressRecord&) override {}
  void speed(const SpeedRecord&) override {}

  // Returns a copy made under the lock, so the caller can walk it without holding anything.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> scans() const {
    std::lock_guard lock(mutex_);
    return scans_;
  }

  // Set this before planning starts, as the assignment itself takes no lock. It runs inside the
  // reporting call, so planning does not get past its first report until the callback returns.
  std::function<void()> on_first_scan;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> scans_;
};

/// A release of the given files (path -> content), published under
/// https://dist.example.com/live/.
std::shared_ptr<const ResolvedRelease> release_of(const std::vector<std::pair<std::string, std::string>>& files,
                                                  const std::vector<std::string>& deletes = {}) {
  // Size and digest are computed from the content given, so writing the same content to disk
  // yields a file that matches the manifest.
  Json list = Json::array();
  for (const auto& [path, content] : files) {
    list.push_back(
        {{"path", path}, {"url", "files/" + path}, {"size", content.size()}, {"sha256", sha256_hex(content)}});
  }
  Json manifest = {{"manifestVersion", 1},
                   {"manifestId", "m-7"},
                   {"gameVersion", "2.0.0"},
                   {"channel", "live"},
                   {"minimumLauncherVersion", "0.0.3"},
                   {"files", list},
                   {"delete", deletes}};
  // The manifest goes through the real validation as text, so an entry that validation refuses
  // cannot be built here. Tests that need one copy the returned release and edit the copy.
  auto release = validate_manifest(manifest.dump(), net::Url::parse(kManifestUrl).value());
  // A mistake in a test's own file list ends that test with the validation message instead of
  // handing back an unusable release.
  if (!release) throw std::runtime_error(release.error().message());
  return *release;
}

/// Writes every file of a release into the folder and records it as
/// installed, as a finished installation leaves it.
std::optional<InstalledState> install(const fs::path& dir, const ResolvedRelease& release,
                                      const std::vector<std::pair<std::string, std::string>>& files) {
  // The files have to be on disk before record_state, because the records carry their last-write
  // times. A caller that wants a mismatch changes the files after this function returns.
  for (const auto& [path, content] : files) testing::write_file(dir / path, content);
  // An EXPECT, since the ASSERT macros need a function that returns void. Callers check the
  // returned state before using it.
  EXPECT_TRUE(record_state(*testing::files_in(dir), dir, release.manifest).has_value());
  return load_state(*testing::files_in(dir), dir);
}

/// The manifest paths of a plan's deletions, in order.
std::vector<std::string> paths_of(const std::vector<CheckedPath>& deletes) {
  std::vector<std::string> paths;
  for (const CheckedPath& entry : deletes) paths.push_back(entry.path);
  return paths;
}

// The outcome of one planning run together with the reports it made, which are copied out because
// the sink lives no longer than plan().
struct Planning {
  Result<UpdatePlan> plan;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> scans;
};

// Plans once with a cancel flag and a sink of its own. A null state stands for a folder without
// records. arm_cancel is called before planning begins, so raising the flag there tests a
// cancellation that is already in force at the start.
Planning plan(const fs::path& dir, const ResolvedRelease& release, const InstalledState* state, bool repair,
              std::function<void(std::atomic<bool>&)> arm_cancel = {}) {
  std::atomic<bool> cancel{false};
  ScanRecorder sink;
  if (arm_cancel) arm_cancel(cancel);
  // The temporary from files_in lives until the end of this full expression, which covers the
  // whole plan_update call.
  auto result = plan_update(
      {dir, release, state, repair, cancel, sink, *testing::files_in(dir), testing::test_runtime().blocking});
  return {std::move(result), sink.scans()};
}

/// Reason name of every planned file, by manifest path.
std::map<std::string, std::string> reasons(const UpdatePlan& plan) {
  // A map makes the comparison independent of the plan's order. Files that are current have no
  // item, so they are absent here too.
  std::map<std::string, std::string> out;
  for (const auto& item : plan.items) out[item.path] = std::string(reason_name(item.reason));
  return out;
}

/// Rewrites a file's bytes and puts its last-write time back, so that only
/// reading the file can tell it changed.
void replace_keeping_time(const fs::path& path, std::string_view content) {
  // The time must be read before the write, which would replace it. The caller has to keep the
  // length the same, or the size alone gives the change away.
  auto time = fs::last_write_time(path);
  testing::write_file(path, content);
  fs::last_write_time(path, time);
}

// Moves the last-write time ten seconds back, more than the coarse time steps of common file
// systems. Content and size stay the same, so the record's time no longer matches and the planner
// has to hash the file.
void shift_time(const fs::path& path) {
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::seconds(10));
}

// With no files on disk and no records, both files are planned as missing. The manifest's delete
// entry names a file that does not exist, so it leads to no deletion.
TEST(PlanUpdate, FreshFolderPlansEveryFileMissingWithUrlsAndNothingToDelete) {
  testing::TempDir dir;
  testing::LogCapture log;
  auto release = release_of({{"bin/game.exe", "exe"}, {"Data/a b.pak", "pak!"}}, {"old/gone.txt"});
  auto result = plan(dir.path(), *release, nullptr, false);
  ASSERT_TRUE(result.plan.has_value()) << result.plan.error().message();
  const UpdatePlan& p = *result.plan;

  EXPECT_EQ(p.manifest_id, "m-7");
  EXPECT_EQ(p.game_version, "2.0.0");
  EXPECT_EQ(p.channel, "live");
  ASSERT_EQ(p.items.size(), 2u);
  EXPECT_EQ(p.items[1].path, "Data/a b.pak");
  EXPECT_EQ(p.items[1].relative_path, fs::path("Data") / "a b.pak");
  // The space is percent-encoded in the URL, while path and relative_path keep it as it is.
  EXPECT_EQ(p.items[1].url, "https://dist.example.com/live/files/Data/a%20b.pak");
  EXPECT_EQ(p.items[1].size, 4u);
  EXPECT_EQ(p.items[1].sha256, sha256_hex("pak!"));
  EXPECT_EQ(reasons(p), (std::map<std::string, std::string>{{"bin/game.exe", "missing"}, {"Data/a b.pak", "missing"}}));
  EXPECT_TRUE(p.deletes.empty());
  // "exe" has 3 bytes and "pak!" has 4, which makes 7.
  EXPECT_EQ(p.total_download_size, 7u);
  // Missing files need no hash, so the first report after the metadata pass already stands at 2 of
  // 2, and the final report repeats it.
  EXPECT_EQ(result.scans, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{2, 2}, {2, 2}}));
  EXPECT_EQ(log.lines_with("plan for"),
            std::vector<std::string>{"[morvane_launcher_lib::updater][INFO] plan for m-7: 2 file(s) to download "
                                     "(7 bytes; 2 missing, 0 resized, 0 changed, 0 corrupted), 0 to delete"});
}

TEST(PlanUpdate, AfterAnInstallationNothingIsToDoAndAContentSwapIsCaughtOnlyByRepair) {
  testing::TempDir dir;
  std::vector<std::pair<std::string, std::string>> files = {{"bin/game.exe", "exe-1"}, {"data/a.pak", "aaaa"}};
  auto release = release_of(files);
  auto state = install(dir.path(), *release, files);
  ASSERT_TRUE(state.has_value());

  // Same size, recorded last-write time: trusted without reading.
  replace_keeping_time(dir.path() / "data/a.pak", "zzzz");
  auto routine = plan(dir.path(), *release, &*state, false);
  ASSERT_TRUE(routine.plan.has_value());
  EXPECT_EQ(plan_summary(*routine.plan)["upToDate"], true);
  EXPECT_EQ(routine.scans.front(), (std::pair<std::uint64_t, std::uint64_t>{2, 2}));

  // Repair does not trust the records: the metadata pass settles 0 of 2 files and both are hashed.
  // The swapped bytes are then reported as corrupted, whereas a routine plan in the next test
  // calls a hash mismatch changed.
  auto repair = plan(dir.path(), *release, &*state, true);
  ASSERT_TRUE(repair.plan.has_value());
  EXPECT_EQ(reasons(*repair.plan), (std::map<std::string, std::string>{{"data/a.pak", "corrupted"}}));
  EXPECT_EQ(repair.scans.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 2}));
  EXPECT_TRUE(repair.plan->deletes.empty());
}

// One release, one installation, then each file is disturbed in its own way.
// Where hashing would give another answer than the records, the outcome
// shows which of the two the planner used.
TEST(PlanUpdate, ClassifiesEachFileFromMetadataRecordsAndHashesAsNeeded) {
  // One file and what happens to it after the installation. disturb may change the file on disk,
  // the manifest the planner will see, or the recorded state.
  struct Case {
    std::string path;
    std::function<void(const fs::path& file, GameManifest& manifest, InstalledState& state)> disturb;
    std::optional<std::string> reason;  ///< nullopt: current
  };
  // Returns a reference into the manifest so that a case can overwrite the digest. A mistyped path
  // throws instead of leaving the case undisturbed.
  auto digest_of = [](GameManifest& manifest, std::string_view path) -> std::string& {
    for (auto& file : manifest.files) {
      if (file.path == path) return file.sha256;
    }
    throw std::logic_error("no such file");
  };
  // Finds a record by its exact spelling. The reference points into the vector and is no longer
  // valid once entries are added or erased.
  auto record_of = [](InstalledState& state, std::string_view path) -> FileRecord& {
    for (auto& [p, record] : state.files) {
      if (p == path) return record;
    }
    throw std::logic_error("no such record");
  };
  const std::vector<Case> cases = {
      {"untouched.bin", [](auto&, auto&, auto&) {}, std::nullopt},
      {"touched.bin", [](const fs::path& f, auto&, auto&) { shift_time(f); }, std::nullopt},
      {"edited.bin",
       [](const fs::path& f, auto&, auto&) {
         // Fifteen bytes is the length of the installed content, so the size still matches. The
         // shifted time then makes the planner hash the file, and the hash shows the change.
         testing::write_file(f, std::string(15, 'E'));
         shift_time(f);
       },
       "changed"},
      {"grown.bin", [](const fs::path& f, auto&, auto&) { testing::write_file(f, "grown!!"); }, "resized"},
      {"removed.bin", [](const fs::path& f, auto&, auto&) { fs::remove(f); }, "missing"},
      {"now_a_folder.bin",
       [](const fs::path& f, auto&, auto&) {
         // The path still exists, but as a folder, which counts as no file being there.
         fs::remove(f);
         fs::create_directories(f);
       },
       "missing"},
      // The manifest now wants other bytes, which the file already holds:
      // only a hash could tell, and the record says it holds the old ones.
      {"record_differs.bin",
       [&](const fs::path& f, GameManifest& m, InstalledState&) {
         // Size and time still agree with the record, so the planner goes by the recorded digest.
         // That is the digest of the old content and differs from the manifest's new one, hence
         // changed, although the bytes on disk are already right.
         replace_keeping_time(f, std::string(15, 'N'));
         digest_of(m, "record_differs.bin") = sha256_hex(std::string(15, 'N'));
       },
       "changed"},
      // A migrated record has no time: the file is hashed and found current
      // although the record's digest is stale.
      {"migrated.bin",
       [&](const fs::path&, auto&, InstalledState& s) {
         auto& record = record_of(s, "migrated.bin");
         record.mtime.reset();
         record.sha256 = std::string(64, '0');
       },
       std::nullopt},
      // Recorded in other letters: the record is still found (its stale
      // digest wins over the file's true content, which is current).
      {"Case/Folder.BIN",
       [&](const fs::path&, auto&, InstalledState& s) {
         // The new entry is added before record_of looks up the old one, since growing the vector
         // could invalidate a reference taken earlier. The old entry is erased last, after its
         // record has been copied; path and record must not be used after that, because erasing
         // moves entries.
         auto& [path, record] = s.files.emplace_back();
         path = "case/FOLDER.bin";
         record = record_of(s, "Case/Folder.BIN");
         record.sha256 = std::string(64, '0');
         std::erase_if(s.files, [](const auto& entry) { return entry.first == "Case/Folder.BIN"; });
       },
       "changed"},
  };

  testing::TempDir dir;
  std::vector<std::pair<std::string, std::string>> files;
  // "content of " has 11 characters and the first four of the path make 15, the same length for
  // each case. That is why 15 replacement bytes keep the size, and the 7 bytes of "grown!!" do
  // not.
  for (const auto& c : cases) files.emplace_back(c.path, "content of " + c.path.substr(0, 4));
  auto installed_release = release_of(files);
  auto state = install(dir.path(), *installed_release, files);
  ASSERT_TRUE(state.has_value());

  // The cases edit a copy of the release, and they run after install, so the records still
  // describe the undisturbed files.
  ResolvedRelease release = *installed_release;
  for (const auto& c : cases) c.disturb(dir.path() / c.path, release.manifest, *state);
  // The record renamed by its case was appended at the end, so the list is put back into path
  // order before planning.
  std::sort(state->files.begin(), state->files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  auto result = plan(dir.path(), release, &*state, false);
  ASSERT_TRUE(result.plan.has_value()) << result.plan.error().message();
  std::map<std::string, std::string> expected;
  for (const auto& c : cases) {
    if (c.reason) expected[c.path] = *c.reason;
  }
  // Comparing whole maps also catches a current file that was planned by mistake. The scan check
  // below works out as 9 cases less 3 hashed files, so the first report must be 6 of 9.
  EXPECT_EQ(reasons(*result.plan), expected);
  // touched, edited and migrated needed reading; nothing else did.
  EXPECT_EQ(result.scans.front(), (std::pair<std::uint64_t, std::uint64_t>{cases.size() - 3, cases.size()}));
}

// Recorded paths that the release no longer has come first, then the manifest's delete list.
// Letters are compared without case: KEEP.txt stays because the release has keep.txt, and
// Recorded.TXT adds no second deletion after recorded.txt. gone.txt does not exist and was_file is
// now a folder, so neither is planned.
TEST(PlanUpdate, DeletesRecordedAndListedFilesOnceInOrderAndNeverThroughALink) {
  testing::TempDir dir;
  testing::TempDir outside;
  testing::LogCapture log;
  ResolvedRelease release = *release_of({{"keep.txt", "k"}}, {"listed.txt", "Recorded.TXT", "gone.txt"});
  // Validation refuses such entries; the planner still guards itself.
  release.manifest.delete_paths.push_back("../escape.txt");
  // victim.txt does exist behind the link, so its absence from the plan comes from the link check
  // and not from a missing file.
  release.manifest.delete_paths.push_back("linked/victim.txt");
  for (auto name : {"keep.txt", "recorded.txt", "listed.txt"}) testing::write_file(dir.path() / name, "x");
  fs::create_directories(dir.path() / "was_file");
  testing::write_file(outside.path() / "victim.txt", "not ours");
  fs::create_directory_symlink(outside.path(), dir.path() / "linked");

  InstalledState state;
  state.manifest_id = "m-6";
  for (auto path : {"KEEP.txt", "bad\\path", "recorded.txt", "was_file"})
    state.files.emplace_back(path, FileRecord{1, std::string(64, 'a'), 1});

  auto result = plan(dir.path(), release, &state, false);
  ASSERT_TRUE(result.plan.has_value()) << result.plan.error().message();
  EXPECT_EQ(paths_of(result.plan->deletes), (std::vector<std::string>{"recorded.txt", "listed.txt"}));
  EXPECT_EQ(log.lines_with("not deleting"),
            (std::vector<std::string>{
                "[morvane_launcher_lib::updater::planner][WARN] not deleting bad\\path: unsafe path",
                "[morvane_launcher_lib::updater::planner][WARN] not deleting ../escape.txt: unsafe path"}));
  EXPECT_EQ(plan_summary(*result.plan)["deleteCount"], 2);
}

// The sweep takes unknown files in Mods and data, at any depth shown here, and leaves the root
// files and the folder "other" alone. DATA.txt is a root file whose name merely resembles a swept
// folder. The two links are neither followed nor planned for deletion themselves.
TEST(PlanUpdate, RepairSweepsUnknownFilesOutOfGameFoldersWithoutFollowingLinks) {
  testing::TempDir dir;
  testing::TempDir outside;
  testing::LogCapture log;
  std::vector<std::pair<std::string, std::string>> files = {{"Mods/known.dll", "m"}, {"data/a.pak", "a"}};
  auto release = release_of(files);
  auto state = install(dir.path(), *release, files);
  ASSERT_TRUE(state.has_value());

  for (auto path : {"Mods/extra.dll", "data/deep/er/x.bin", "root_extra.txt", "other/extra.bin", "DATA.txt"}) {
    testing::write_file(dir.path() / path, "?");
  }
  testing::write_file(outside.path() / "theirs.bin", "not ours");
  fs::create_directory_symlink(outside.path(), dir.path() / "data/link_to_outside");
  fs::create_symlink(outside.path() / "theirs.bin", dir.path() / "Mods/file_link.bin");

  // A routine plan of the same folder deletes none of the unknown files. Planning leaves the disk
  // as it is, so the repair below starts from the same content.
  auto routine = plan(dir.path(), *release, &*state, false);
  ASSERT_TRUE(routine.plan.has_value());
  EXPECT_TRUE(routine.plan->deletes.empty());

  auto repair = plan(dir.path(), *release, &*state, true);
  ASSERT_TRUE(repair.plan.has_value()) << repair.plan.error().message();
  EXPECT_EQ(paths_of(repair.plan->deletes), (std::vector<std::string>{"Mods/extra.dll", "data/deep/er/x.bin"}));
  EXPECT_EQ(log.lines_with("repair:"),
            (std::vector<std::string>{
                "[morvane_launcher_lib::updater::planner][INFO] repair: removing unknown file Mods/extra.dll",
                "[morvane_launcher_lib::updater::planner][INFO] repair: removing unknown file data/deep/er/x.bin"}));
  EXPECT_TRUE(repair.plan->items.empty());
}

// Both cases repair without recorded state, so the presence of files.sig is the one difference
// between them. Without it a repair of a folder full of unrelated files would plan to delete them.
// The release has just game.exe in the root, yet mods is swept, so the folders swept do not come
// from the release alone.
TEST(PlanUpdate, RepairSweepsOnlyAFolderThatLooksInstalled) {
  struct Case {
    const char* name;
    bool signature;
    std::vector<std::string> deletes;
  };
  for (const auto& c : std::vector<Case>{{"no state, no files.sig", false, {}},
                                         {"files.sig of an older launcher", true, {"mods/unknown.dll"}}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::write_file(dir.path() / "mods/unknown.dll", "?");
    if (c.signature) testing::write_file(dir.path() / "files.sig", "sig");
    auto release = release_of({{"game.exe", "e"}});
    auto result = plan(dir.path(), *release, nullptr, true);
    ASSERT_TRUE(result.plan.has_value());
    EXPECT_EQ(paths_of(result.plan->deletes), c.deletes);
  }
}

// Each case breaks one input and expects the error code of the step that meets it. The edits are
// made after validation, which lets them bring in values the manifest check might refuse earlier.
TEST(PlanUpdate, EndsWithTheErrorOfTheStepThatFailed) {
  struct Case {
    const char* name;
    std::function<void(ResolvedRelease&)> edit;
    std::function<void(std::atomic<bool>&)> arm_cancel;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"path refused by the rule", [](ResolvedRelease& r) { r.manifest.files[1].path = "a/../b"; }, {}, "invalid-path"},
      {"cancelled before the scan", {}, [](std::atomic<bool>& cancel) { cancel = true; }, "cancelled"},
      {"url that does not resolve",
       [](ResolvedRelease& r) { r.manifest.files[0].url = "https://[::1/"; },
       {},
       "invalid-manifest"},
      {"url that is not secure",
       [](ResolvedRelease& r) { r.manifest.files[0].url = "http://cdn.example.com/a"; },
       {},
       "insecure-url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    ResolvedRelease release = *release_of({{"a.bin", "a"}, {"b.bin", "b"}});
    // An empty function tests false, so a case without an edit plans the intact release.
    if (c.edit) c.edit(release);
    auto result = plan(dir.path(), release, nullptr, false, c.arm_cancel);
    // Has to be an ASSERT, because reading error() from a result that holds a plan is undefined
    // behaviour.
    ASSERT_FALSE(result.plan.has_value());
    EXPECT_EQ(result.plan.error().code(), c.code) << result.plan.error().message();
  }
}

// Both files have the right size and there are no records, so the metadata pass cannot settle them
// and both go to the replaced hash function. The two hashes must overlap: bad.bin waits until
// big.bin has started, then fails.
TEST(PlanUpdate, AFailedHashStopsTheOthersAtTheirNextChunk) {
  testing::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files{{"big.bin", "big"}, {"bad.bin", "bad"}};
  auto release = release_of(files);
  for (const auto& [path, content] : files) testing::write_file(dir.path() / path, content);

  // The big file's hash runs until it is told to stop (or a long bound);
  // the other fails once the big one is under way.
  std::atomic<bool> big_started{false};
  std::atomic<bool> big_told_to_stop{false};
  // Both wait loops share this deadline, so a planner that never sends the stop signal makes the
  // test fail after a minute instead of hanging.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The caller's cancel flag stays false throughout, so a stop can reach the running hash just
  // through the separate stop flag.
  const std::atomic<bool> cancel{false};
  ScanRecorder sink;
  // Kept in a variable because inputs is used in later statements, where a temporary would already
  // be gone.
  const auto ops = testing::files_in(dir.path());
  PlanInputs inputs{dir.path(), *release, nullptr, false, cancel, sink, *ops, testing::test_runtime().blocking};
  inputs.hash = [&](const fs::path& path, const std::atomic<bool>&, const std::atomic<bool>* stop) -> Result<std::string> {
    if (path.filename() == "bad.bin") {
      while (!big_started && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
      return std::unexpected(LauncherError::io("bad.bin: Input/output error (os error 5)"));
    }
    big_started = true;
    while (!(stop != nullptr && *stop) && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    // Tells apart the two ways out of the loop: stays false if the deadline ended the wait.
    big_told_to_stop = stop != nullptr && *stop;
    return std::unexpected(LauncherError::cancelled());
  };

  auto plan = plan_update(inputs);
  ASSERT_FALSE(plan.has_value());
  // The stopped hash returned cancelled, but the plan must carry the failure that caused the stop,
  // even though that came from another file.
  EXPECT_EQ(plan.error(), LauncherError::io("bad.bin: Input/output error (os error 5)"));
  EXPECT_TRUE(big_told_to_stop) << "the running hash was told to stop, not waited out";
}

// Repair forces all six files of 2 MiB to be hashed; a routine plan would trust the fresh records
// and have nothing left to cancel.
TEST(PlanUpdate, CancelDuringHashingEndsWithCancelledAfterTheRunningHashes) {
  testing::TempDir dir;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 6; ++i)
    files.emplace_back(fmt::format("big{}.bin", i), std::string(2u << 20, static_cast<char>('a' + i)));
  auto release = release_of(files);
  auto state = install(dir.path(), *release, files);
  ASSERT_TRUE(state.has_value());

  std::atomic<bool> cancel{false};
  ScanRecorder sink;
  sink.on_first_scan = [&] { cancel = true; };  // after the metadata pass, before any hash
  auto result = plan_update({dir.path(), *release, &*state, true, cancel, sink, *testing::files_in(dir.path()),
                             testing::test_runtime().blocking});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "cancelled");
}

// A file that vanishes between the metadata pass and its hash (the player
// deleted it, an antivirus moved it) is planned as missing, not an error.
TEST(PlanUpdate, AFileRemovedBeforeItsHashIsPlannedMissing) {
  testing::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {{"data/gone.pak", "soon gone"},
                                                                   {"data/kept.pak", "kept"}};
  auto release = release_of(files);
  for (const auto& [path, content] : files) testing::write_file(dir.path() / path, content);

  std::atomic<bool> cancel{false};
  ScanRecorder sink;
  // The first report comes after the metadata pass, so the file has been seen with its right size
  // and is waiting for a hash when it disappears. There is no recorded state, so data/kept.pak is
  // hashed as well and found current.
  sink.on_first_scan = [&] { fs::remove(dir.path() / "data/gone.pak"); };  // before any hash starts
  auto result = plan_update({dir.path(), *release, nullptr, false, cancel, sink, *testing::files_in(dir.path()),
                             testing::test_runtime().blocking});
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(reasons(*result), (std::map<std::string, std::string>{{"data/gone.pak", "missing"}}));
}

// Checks that progress never runs backwards and that the total stays fixed, with enough files for
// several hashes to finish in between.
TEST(PlanUpdate, ScanReportsStartAfterTheMetadataPassAndEndAtTheTotal) {
  testing::TempDir dir;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 300; ++i) files.emplace_back(fmt::format("data/f{:03}.bin", i), fmt::format("file {}", i));
  auto release = release_of(files);
  auto state = install(dir.path(), *release, files);
  ASSERT_TRUE(state.has_value());
  // Touches files 0, 60, 120, 180 and 240. These five must be hashed, while the other 295 are
  // settled by their records, which gives the first report of 295 out of 300.
  for (int i = 0; i < 300; i += 60) shift_time(dir.path() / files[static_cast<std::size_t>(i)].first);

  auto result = plan(dir.path(), *release, &*state, false);
  ASSERT_TRUE(result.plan.has_value());
  // The touched files still hold their content, so their hashes match and nothing is planned.
  EXPECT_TRUE(plan_summary(*result.plan)["upToDate"]);
  const auto& scans = result.scans;
  ASSERT_GE(scans.size(), 2u);
  EXPECT_EQ(scans.front(), (std::pair<std::uint64_t, std::uint64_t>{295, 300}));
  EXPECT_EQ(scans.back(), (std::pair<std::uint64_t, std::uint64_t>{300, 300}));
  // Equal neighbours are allowed, since a report may repeat the count before it.
  for (std::size_t i = 1; i < scans.size(); ++i) {
    EXPECT_LE(scans[i - 1].first, scans[i].first);
    EXPECT_EQ(scans[i].second, 300u);
  }
}

}  // namespace
}  // namespace morvane::updater
