// Updates by `morvane` on a game folder whose file system keeps only what
// was flushed, file by file and folder by folder (a FUSE model of a disk
// at its strictest). The kernel forwards no syncfs to such file systems,
// as with ntfs-3g, exFAT through FUSE or sshfs, so only a flush of each
// file and folder keeps anything there. A power cut, at random moments or
// right after success, must never leave a torn file, a mixed folder
// without the applying marker, or a reported success undone.

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "e2e/e2e_fixture.hpp"

namespace morvane::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPython = "/usr/bin/python3";

/// Why the model cannot run here, or nothing when it can.
std::optional<std::string> model_unavailable() {
  const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) return "/dev/fuse cannot be opened here";
  ::close(fuse);
  if (::access(kPython, X_OK) != 0) return std::string(kPython) + " is missing";
  return std::nullopt;
}

/// The model mounted on a folder for the life of the object.
class FlushedOnlyDisk {
 public:
  FlushedOnlyDisk(const fs::path& mount_point, const fs::path& scratch) : mount_point_(mount_point) {
    fs::create_directories(mount_point);
    daemon_ = std::make_unique<CliProcess>(kPython, std::vector<std::string>{MORVANE_FLUSHED_ONLY_FS, mount_point},
                                           Environment{}, scratch / "flushed_only_fs.stderr");
    mounted_ = daemon_->wait_line([](const std::string& line) { return line == "mounted"; }).has_value();
  }
  ~FlushedOnlyDisk() {
    (void)run_program("/bin/fusermount3", {"-u", "-z", mount_point_.string()}, {}, mount_point_.parent_path());
    daemon_->close_input();
    daemon_->wait_exit();
  }
  FlushedOnlyDisk(const FlushedOnlyDisk&) = delete;
  FlushedOnlyDisk& operator=(const FlushedOnlyDisk&) = delete;

  bool mounted() const { return mounted_; }
  std::string log() const { return daemon_->stderr_text(); }

  /// Cuts the power: everything not flushed is gone. Every program writing
  /// there must have ended first.
  void cut() {
    const auto before = daemon_->lines().size();
    daemon_->write_line("cut");
    ASSERT_TRUE(daemon_->wait_line([&, seen = std::size_t{0}](const std::string& line) mutable {
      return ++seen > before && line == "cut";
    })) << log();
  }

 private:
  fs::path mount_point_;
  std::unique_ptr<CliProcess> daemon_;
  bool mounted_ = false;
};

/// How `found` differs from `expected`, one line per file ("" when equal),
/// without the files' bytes.
std::string differences(const GameFiles& found, const GameFiles& expected) {
  std::string text;
  for (const auto& [path, content] : expected) {
    const auto it = found.find(path);
    if (it == found.end()) {
      text += path + ": missing\n";
    } else if (it->second != content) {
      text += fmt::format("{}: {} bytes, not the {} bytes released\n", path, it->second.size(), content.size());
    }
  }
  for (const auto& [path, content] : found) {
    if (!expected.contains(path)) text += path + ": not in the release\n";
  }
  return text;
}

/// What a cut left between release `from` and `to`.
enum class Left { Old, New, Mixed };

/// Checks a folder after a cut: every game file holds one release's bytes,
/// and a mixed folder carries the applying marker.
Left expect_old_or_new(const fs::path& install_dir, const GameFiles& from, const GameFiles& to) {
  const GameFiles found = files_in(install_dir);
  bool all_old = found.size() == from.size();
  bool all_new = found.size() == to.size();
  for (const auto& [path, content] : found) {
    const auto old = from.find(path);
    const auto fresh = to.find(path);
    const bool is_old = old != from.end() && old->second == content;
    const bool is_new = fresh != to.end() && fresh->second == content;
    EXPECT_TRUE(is_old || is_new) << path << " is torn: " << content.size() << " bytes of neither release";
    all_old = all_old && is_old;
    all_new = all_new && is_new;
  }
  if (all_old) return Left::Old;
  if (all_new) return Left::New;
  EXPECT_TRUE(fs::exists(install_dir / ".launcher" / "applying")) << "a mixed folder without the applying marker";
  return Left::Mixed;
}

class PowerCutTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (IsSkipped()) return;
    if (auto missing = model_unavailable()) GTEST_SKIP() << "no FUSE model of a disk: " << *missing;
    disk_ = std::make_unique<FlushedOnlyDisk>(install_dir(), scratch_.path());
    ASSERT_TRUE(disk_->mounted()) << disk_->log();
    serve();
    // Two releases: changed, unchanged, added and removed files, small
    // ones and a larger one.
    for (unsigned i = 0; i < 24; ++i) {
      const std::string path = fmt::format("{}/file{:02}.pak", i % 3 == 0 ? "data" : "bin/sub", i);
      const std::size_t size = i == 7 ? (1u << 20) : 1000 + i * 3000;
      if (i < 20) first_[path] = content_of(size, i);
      if (i >= 4) second_[path] = (i % 2 == 0 && i < 20) ? content_of(size, i) : content_of(size + i, 100 + i);
    }
  }

  void TearDown() override { disk_.reset(); }

  /// Publishes release `index` (0 or 1) as the current one.
  void publish(int index) { site_.publish(index == 0 ? "1.0.0" : "1.0.1", index == 0 ? first_ : second_); }

  const GameFiles& release(int index) const { return index == 0 ? first_ : second_; }

  std::unique_ptr<FlushedOnlyDisk> disk_;
  GameFiles first_;
  GameFiles second_;
};

TEST_F(PowerCutTest, ASuccessfulUpdateSurvivesAPowerCutRightAfterIt) {
  for (const int index : {0, 1}) {
    SCOPED_TRACE(index == 0 ? "installing" : "updating");
    publish(index);
    const RunResult update = run({"update"});
    ASSERT_EQ(update.exit_code, 0) << update.out << update.err;
    disk_->cut();
    EXPECT_EQ(differences(files_in(install_dir()), release(index)), "") << "the files the update reported";
    EXPECT_FALSE(fs::exists(install_dir() / ".launcher" / "applying"));
    const RunResult status = run({"status", "--json"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    const Json reported = Json::parse(status.out);
    EXPECT_EQ(reported.value("gameVersion", ""), index == 0 ? "1.0.0" : "1.0.1") << status.out;
    EXPECT_EQ(reported.value("complete", false), true) << status.out;
  }
}

TEST_F(PowerCutTest, CutsDuringUpdatesNeverLeaveATornFileOrAnUnmarkedMixedFolder) {
  const auto seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937 rng(seed);

  publish(0);
  auto start = Clock::now();
  ASSERT_EQ(run({"update"}).exit_code, 0);
  auto work = Clock::now() - start;

  int current = 0;
  int mixed = 0;
  const auto budget = Clock::now() + std::chrono::seconds(40);
  for (int round = 0; round < 12 && Clock::now() < budget; ++round) {
    const int target = 1 - current;
    publish(target);
    for (int kill = 0; kill < 2; ++kill) {
      {
        CliProcess update({"update"}, environment(), scratch_.path() / next_stderr_name());
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(work).count() * 5 / 4 + 1;
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % span));
        update.kill();
        update.wait_exit();
      }
      disk_->cut();
      if (expect_old_or_new(install_dir(), release(current), release(target)) == Left::Mixed) ++mixed;
      if (HasFailure()) return;
    }
    start = Clock::now();
    const RunResult finished = run({"update"});
    ASSERT_EQ(finished.exit_code, 0) << "the update did not complete after a cut: " << finished.err;
    work = Clock::now() - start;
    disk_->cut();
    ASSERT_EQ(differences(files_in(install_dir()), release(target)), "") << "a finished update undone by a cut";
    ASSERT_FALSE(fs::exists(install_dir() / ".launcher" / "applying"));
    current = target;
  }
  RecordProperty("mixed", mixed);
}

}  // namespace
}  // namespace morvane::e2e
