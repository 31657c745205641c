// An update (plan, download from nginx, install, record) killed with
// SIGKILL at random moments never leaves a game file torn, never leaves a
// mixed installation without the applying marker, and running it again
// always ends with the release byte for byte.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/install/install_guards.hpp"
#include "engine/install/installed_state_reader.hpp"
#include "engine/plan/verifier.hpp"
#include "foundation/json.hpp"
#include "platform/platform.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

extern char** environ;

namespace morvane::updater {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// Manifest path -> content.
using Files = std::map<std::string, std::string>;

std::string bytes_of(std::mt19937& rng, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(rng());
  return bytes;
}

/// Publishes a release in `folder`: its files under files/ and its
/// manifest.json, deleting what `previous` had and this release has not.
void write_release(const fs::path& folder, const std::string& id, const Files& files, const Files& previous) {
  Json list = Json::array();
  Json deletes = Json::array();
  for (const auto& [path, content] : files) {
    testing::write_file(folder / "files" / path, content);
    list.push_back(
        {{"path", path}, {"url", "files/" + path}, {"size", content.size()}, {"sha256", sha256_hex(content)}});
  }
  for (const auto& [path, content] : previous) {
    if (!files.contains(path)) deletes.push_back(path);
  }
  const Json manifest = {{"manifestVersion", 1},     {"manifestId", id}, {"gameVersion", "1.0.0"},
                         {"channel", "live"},         {"minimumLauncherVersion", "0.0.1"},
                         {"files", list},             {"delete", deletes}};
  testing::write_file(folder / "manifest.json", manifest.dump());
}

/// Where the child finds a release: the manifest on disk and the URL it is
/// published at.
struct Published {
  fs::path manifest_file;
  std::string manifest_url;
};

/// Every game file (the launcher's own folder excluded) with its content.
Files game_files(const fs::path& install_dir) {
  Files found;
  for (auto it = fs::recursive_directory_iterator(install_dir); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = it->path().lexically_relative(install_dir);
    if (relative == ".launcher") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) found[relative.generic_string()] = *platform::read_file(it->path());
  }
  return found;
}

/// A running child update; killed and reaped by the test. `kill_at`, when
/// given, makes it kill itself just before one file operation (see the
/// child's usage).
class Child {
 public:
  Child(const fs::path& install_dir, const Published& release, const std::string& kill_at = {}) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string program = MORVANE_CRASH_CHILD;
    const std::string install = install_dir.string();
    const std::string manifest = release.manifest_file.string();
    std::vector<char*> args = {const_cast<char*>(program.c_str()), const_cast<char*>(install.c_str()),
                               const_cast<char*>(manifest.c_str()), const_cast<char*>(release.manifest_url.c_str())};
    if (!kill_at.empty()) args.push_back(const_cast<char*>(kill_at.c_str()));
    args.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ready_fd_ = fds[0];
    if (spawned != 0) throw std::runtime_error("posix_spawn failed");
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(ready_fd_);
  }

  /// Waits (generously bounded) until the child starts its work.
  bool wait_ready() {
    pollfd entry{ready_fd_, POLLIN, 0};
    if (::poll(&entry, 1, 60'000) != 1) return false;
    char line[8];
    return ::read(ready_fd_, line, sizeof line) > 0;
  }
  void kill() { ::kill(pid_, SIGKILL); }
  /// The exit status; -1 when the child did not exit normally.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int ready_fd_ = -1;
};

/// Runs the update to its end; the time from the child's start of work to
/// its exit, or nothing when it failed.
std::optional<std::chrono::microseconds> run_to_end(const fs::path& install_dir, const Published& release) {
  Child child(install_dir, release);
  if (!child.wait_ready()) return std::nullopt;
  const auto start = Clock::now();
  if (child.wait() != 0) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

/// What a killed update left, between release `from` and `to`.
enum class Left { Old, New, Mixed };

/// Checks the folder a killed update left, between release `from` and `to`:
/// no file torn, and a mixed folder marked.
Left expect_old_or_new(const fs::path& install_dir, const Files& from, const Files& to) {
  const Files found = game_files(install_dir);
  bool all_old = true;
  bool all_new = true;
  for (const auto& [path, content] : found) {
    const auto old = from.find(path);
    const auto fresh = to.find(path);
    const bool is_old = old != from.end() && old->second == content;
    const bool is_new = fresh != to.end() && fresh->second == content;
    EXPECT_TRUE(is_old || is_new) << path << " holds content of neither release";
    all_old = all_old && is_old;
    all_new = all_new && is_new;
  }
  all_old = all_old && found.size() == from.size();
  all_new = all_new && found.size() == to.size();
  if (all_old) return Left::Old;
  if (all_new) return Left::New;
  EXPECT_TRUE(applying_marker_present(*testing::files_in(install_dir), install_dir))
      << "mixed installation without the applying marker";
  return Left::Mixed;
}

/// Two releases served by nginx, and a game folder holding the first.
class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::NginxServer::program()) GTEST_SKIP() << "nginx is not installed";
    rng_.seed(seed_);
    // Two releases sharing some files: changed, unchanged, added and
    // removed files, small ones and a larger one.
    for (int i = 0; i < 30; ++i) {
      const std::string path = fmt::format("{}/file{:02}.pak", i % 3 == 0 ? "data" : "bin/sub", i);
      const std::size_t size = i == 7 ? (1u << 20) : 512 + rng_() % (64 * 1024);
      const std::string old_content = bytes_of(rng_, size);
      if (i < 25) first_[path] = old_content;
      if (i >= 5) second_[path] = (i % 2 == 0 && i < 25) ? old_content : bytes_of(rng_, size + i);
    }
    const fs::path site = temp_.path() / "site";
    write_release(site / "release-1", "m-1", first_, second_);
    write_release(site / "release-2", "m-2", second_, first_);
    nginx_ = std::make_unique<testing::NginxServer>(site);
    ASSERT_TRUE(nginx_->start({})) << nginx_->error_log();
    releases_[0] = {site / "release-1" / "manifest.json", nginx_->url("/release-1/manifest.json")};
    releases_[1] = {site / "release-2" / "manifest.json", nginx_->url("/release-2/manifest.json")};
    work_ = run_to_end(install_dir_, releases_[0]);
    ASSERT_TRUE(work_) << "the first installation failed";
    ASSERT_EQ(game_files(install_dir_), first_);
  }

  const std::uint32_t seed_ = std::random_device{}();
  std::mt19937 rng_;
  testing::TempDir temp_;
  Files first_;
  Files second_;
  std::unique_ptr<testing::NginxServer> nginx_;
  Published releases_[2];
  const Files* contents_[2] = {&first_, &second_};
  const fs::path install_dir_ = temp_.path() / "game";
  /// How long the last complete update took.
  std::optional<std::chrono::microseconds> work_;
};

TEST_F(CrashTest, KilledUpdatesNeverLeaveATornOrUnmarkedInstallation) {
  SCOPED_TRACE(fmt::format("seed {}", seed_));
  const auto budget = Clock::now() + std::chrono::seconds(15);
  int current = 0;
  int kills = 0;
  for (int round = 0; round < 60 && Clock::now() < budget; ++round) {
    const int target = 1 - current;
    // One to three kills in a row, each into the work of the run before.
    const int kills_this_round = 1 + static_cast<int>(rng_() % 3);
    for (int k = 0; k < kills_this_round; ++k) {
      Child child(install_dir_, releases_[target]);
      ASSERT_TRUE(child.wait_ready());
      const auto span = static_cast<std::uint64_t>(work_->count()) * 5 / 4 + 1;
      std::this_thread::sleep_for(std::chrono::microseconds(rng_() % span));
      child.kill();
      child.wait();
      ++kills;
      (void)expect_old_or_new(install_dir_, *contents_[current], *contents_[target]);
      if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
    }
    auto finished = run_to_end(install_dir_, releases_[target]);
    ASSERT_TRUE(finished) << "the update did not complete after a kill";
    work_ = finished;
    ASSERT_EQ(game_files(install_dir_), *contents_[target]);
    ASSERT_FALSE(applying_marker_present(*testing::files_in(install_dir_), install_dir_));
    ASSERT_EQ(load_state(*testing::files_in(install_dir_), install_dir_)->manifest_id, target == 0 ? "m-1" : "m-2");
    current = target;
  }
  ::testing::Test::RecordProperty("kills", kills);
}

TEST_F(CrashTest, AMixedFolderKeepsItsMarkerThroughAKillAtEveryStepOfMarkingItAgain) {
  // A run killed as it places its third file leaves the folder mixed.
  {
    Child child(install_dir_, releases_[1], "placing:3");
    ASSERT_TRUE(child.wait_ready());
    ASSERT_EQ(child.wait(), -1) << "the child was to be killed";
  }
  ASSERT_EQ(expect_old_or_new(install_dir_, first_, second_), Left::Mixed);

  // Every later run killed just before one operation on the marker's
  // names: writing it again must never leave the mixed folder unmarked.
  int step = 1;
  for (;; ++step) {
    SCOPED_TRACE(fmt::format("killed before marker operation {}", step));
    Child child(install_dir_, releases_[1], fmt::format("marker:{}", step));
    ASSERT_TRUE(child.wait_ready());
    if (child.wait() == 0) break;
    const Left left = expect_old_or_new(install_dir_, first_, second_);
    if (::testing::Test::HasFailure()) return;
    if (left == Left::New) {
      EXPECT_TRUE(applying_marker_present(*testing::files_in(install_dir_), install_dir_))
          << "killed before clearing it";
    }
    ASSERT_LT(step, 20) << "the child never got past the marker";
  }
  EXPECT_GT(step, 2) << "marking again is more than one step";
  EXPECT_EQ(game_files(install_dir_), second_);
  EXPECT_FALSE(applying_marker_present(*testing::files_in(install_dir_), install_dir_));
}

}  // namespace
}  // namespace morvane::updater
