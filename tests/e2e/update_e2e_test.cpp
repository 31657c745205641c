// Installing, updating and repairing through `morvane bridge` against nginx,
// and what survives when an operation is stopped half way: by cancel_update,
// by Ctrl-C on `morvane update`, or by killing the process outright.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.hpp"

namespace morvane::e2e {
namespace {

namespace fs = std::filesystem;
using Phases = std::vector<std::string>;

std::uint64_t total_size(const GameFiles& files) {
  std::uint64_t total = 0;
  for (const auto& [path, content] : files) total += content.size();
  return total;
}

Json outcome(const std::string& version, std::uint64_t updated, std::uint64_t deleted) {
  return {{"gameVersion", version},
          {"manifestId", ReleaseSite::manifest_id(version)},
          {"updatedFiles", updated},
          {"deletedFiles", deleted}};
}

/// Staged bytes left for the next run: partial or complete downloads.
std::uint64_t staged_bytes(const fs::path& staging) {
  std::uint64_t total = 0;
  if (!fs::exists(staging)) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(staging)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

/// True when a request asked for the rest of a file from a byte past its
/// start: a partial download was resumed, not fetched again.
bool resumed_a_download(const std::string& access_log) {
  return std::regex_search(access_log, std::regex("bytes=[1-9][0-9]*-"));
}

/// Notices the creation of one file in a folder the moment it happens, so
/// that a test can act inside the short window that follows.
class CreationWatch {
 public:
  CreationWatch(const fs::path& folder, std::string name) : name_(std::move(name)) {
    fd_ = ::inotify_init1(IN_CLOEXEC);
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~CreationWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  CreationWatch(const CreationWatch&) = delete;
  CreationWatch& operator=(const CreationWatch&) = delete;

  /// True once the file was created; false after the wait bound.
  bool wait() {
    const auto give_up = std::chrono::steady_clock::now() + kWaitBound;
    alignas(inotify_event) char buffer[4096];
    while (fd_ >= 0 && std::chrono::steady_clock::now() < give_up) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 1000) <= 0) continue;
      const auto got = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  }

 private:
  std::string name_;
  int fd_ = -1;
};

TEST_F(EndToEndTest, InstallsUpdatesAndRepairsThroughTheBridge) {
  serve();
  GameFiles v1 = data_files(30, 4096, 1);
  v1["readme.txt"] = "first words";
  v1["maps/north/deep/cave.map"] = content_of(70000, 9);
  site_.publish("1.0.0", v1);
  auto client = bridge();

  const Json check = client->call("check_for_game_update");
  ASSERT_TRUE(check["ok"]) << check << client->process().stderr_text();
  EXPECT_FALSE(check["value"]["upToDate"]);
  EXPECT_EQ(check["value"]["fileCount"], v1.size());
  EXPECT_EQ(check["value"]["totalDownloadSize"], total_size(v1));
  EXPECT_EQ(client->phases(), (Phases{"checking", "planning", "idle"}));

  auto mark = client->events().size();
  const Json installed = client->call("update_game");
  ASSERT_TRUE(installed["ok"]) << installed << client->process().stderr_text();
  EXPECT_EQ(installed["value"], outcome("1.0.0", v1.size(), 0));
  EXPECT_EQ(client->phases(mark), (Phases{"checking", "planning", "downloading", "installing", "ready"}));
  const auto last_progress = client->wait_event(
      "launcher://progress", [&](const Json& progress) { return progress["filesDone"] == v1.size(); }, mark);
  ASSERT_TRUE(last_progress);
  EXPECT_EQ((*last_progress)["downloadedBytes"], total_size(v1));
  EXPECT_EQ(files_in(install_dir()), v1);

  mark = client->events().size();
  const Json current = client->call("check_for_game_update");
  EXPECT_TRUE(current["value"]["upToDate"]) << current;
  EXPECT_EQ(client->phases(mark), (Phases{"checking", "ready"}));

  GameFiles v2 = v1;
  v2["readme.txt"] = "second words";
  v2.erase("data/part-3.bin");
  v2["data/added.bin"] = content_of(5000, 77);
  site_.publish("1.0.1", v2);
  const Json updated = client->call("update_game");
  ASSERT_TRUE(updated["ok"]) << updated;
  EXPECT_EQ(updated["value"], outcome("1.0.1", 2, 1));
  EXPECT_EQ(files_in(install_dir()), v2);

  // One file damaged in place (same size), one gone.
  testing::write_file(install_dir() / "data/part-5.bin", content_of(4096, 999));
  fs::remove(install_dir() / "maps/north/deep/cave.map");
  mark = client->events().size();
  const Json repaired = client->call("repair_game");
  ASSERT_TRUE(repaired["ok"]) << repaired;
  EXPECT_EQ(repaired["value"], outcome("1.0.1", 2, 0));
  EXPECT_EQ(client->phases(mark), (Phases{"checking", "repairing", "downloading", "installing", "ready"}));
  EXPECT_EQ(files_in(install_dir()), v2);

  const Json status = client->call("get_game_status");
  EXPECT_EQ(status["value"]["installed"], true);
  EXPECT_EQ(status["value"]["complete"], true);
  EXPECT_EQ(status["value"]["gameVersion"], "1.0.1");
  EXPECT_EQ(status["value"]["installDir"], install_dir().string());
}

TEST_F(EndToEndTest, CallsArrivingTogetherAtAnIdleBridgeRunSideBySide) {
  site_.publish("1.0.0", data_files(6, 256 * 1024, 12));
  // About 200 KB/s over six connections: the update runs for many seconds.
  serve(32 * 1024);
  auto client = bridge();
  ASSERT_TRUE(client->call("get_launcher_config")["ok"]);
  // The bridge has answered and its workers wait for work; let them settle
  // into waiting, which is the state in which two calls arriving together
  // used to land on one worker.
  std::this_thread::sleep_for(300ms);
  client->process().write_line(R"({"id": 1000, "cmd": "update_game", "args": {}})"
                               "\n"
                               R"({"id": 1001, "cmd": "get_game_status", "args": {}})");
  const Json status = client->answer(1001);
  ASSERT_TRUE(status["ok"]) << status << client->process().stderr_text();
  EXPECT_TRUE(client->wait_event("launcher://phase", [](const Json& p) { return p["phase"] == "downloading"; }));
  EXPECT_TRUE(client->call("cancel_update")["ok"]);
  EXPECT_EQ(error_code(client->answer(1000)), "cancelled") << "the update was still running when the status came";
}

enum class Stop { CancelThroughBridge, CtrlCOnUpdate, KillProcess };

std::string name_of(Stop stop) {
  switch (stop) {
    case Stop::CancelThroughBridge:
      return "CancelThroughBridge";
    case Stop::CtrlCOnUpdate:
      return "CtrlCOnUpdate";
    case Stop::KillProcess:
      return "KillProcess";
  }
  return "Unknown";
}

void PrintTo(Stop stop, std::ostream* out) { *out << name_of(stop); }

class StopAndResume : public EndToEndTest, public ::testing::WithParamInterface<Stop> {};

TEST_P(StopAndResume, KeepsPartialDownloadsForTheNextRun) {
  const GameFiles files = data_files(12, 256 * 1024, 3);
  site_.publish("1.0.0", files);
  // About 200 KB/s over six connections: the download takes many seconds,
  // so it is surely running when it is stopped.
  serve(32 * 1024);

  auto is_downloading = [](const Json& progress) { return progress["downloadedBytes"].get<std::uint64_t>() > 0; };
  std::unique_ptr<BridgeClient> client;
  if (GetParam() == Stop::CtrlCOnUpdate) {
    CliProcess update({"update"}, environment(), scratch_.path() / "update.stderr");
    // Plain progress lines ("   10%  307 KB of 3.00 MB ...") once data flows.
    ASSERT_TRUE(update.wait_line([](const std::string& line) {
      return std::regex_search(line, std::regex("^ +[1-9][0-9]*%"));
    })) << update.stderr_text();
    update.interrupt();
    EXPECT_EQ(update.wait_exit(), 130) << update.stderr_text();
    EXPECT_NE(update.stderr_text().find("Stopping"), std::string::npos);
  } else {
    client = bridge();
    const auto id = client->send("update_game");
    ASSERT_TRUE(client->wait_event("launcher://progress", is_downloading)) << client->process().stderr_text();
    if (GetParam() == Stop::KillProcess) {
      client->process().kill();
      client.reset();
    } else {
      EXPECT_EQ(error_code(client->call("update_game")), "busy");
      EXPECT_EQ(client->call("cancel_update")["value"], nullptr);
      EXPECT_EQ(error_code(client->answer(id)), "cancelled");
    }
  }

  EXPECT_FALSE(fs::exists(install_dir() / ".launcher" / "installed.json"));
  EXPECT_TRUE(files_in(install_dir()).empty());
  EXPECT_GT(staged_bytes(staging_dir()), 0u);

  serve();
  if (!client) client = bridge();
  const Json finished = client->call("update_game");
  ASSERT_TRUE(finished["ok"]) << finished << client->process().stderr_text();
  EXPECT_EQ(finished["value"], outcome("1.0.0", files.size(), 0));
  EXPECT_EQ(files_in(install_dir()), files);
  EXPECT_TRUE(resumed_a_download(nginx_.access_log())) << nginx_.access_log();
  EXPECT_FALSE(fs::exists(staging_dir()));
}

INSTANTIATE_TEST_SUITE_P(Ways, StopAndResume,
                         ::testing::Values(Stop::CancelThroughBridge, Stop::CtrlCOnUpdate, Stop::KillProcess),
                         [](const auto& test_param) { return name_of(test_param.param); });

TEST_F(EndToEndTest, ProcessKilledWhileInstallingIsFinishedByTheNext) {
  serve();
  const GameFiles v1 = data_files(400, 700, 5);
  site_.publish("1.0.0", v1);
  {
    auto first = bridge();
    ASSERT_TRUE(first->call("update_game")["ok"]) << first->process().stderr_text();
  }
  const GameFiles v2 = data_files(400, 700, 6);
  site_.publish("1.0.1", v2);
  {
    // Killed the moment the applying marker appears: inside the installation.
    CreationWatch marker(install_dir() / ".launcher", "applying");
    auto killed = bridge();
    killed->send("update_game");
    ASSERT_TRUE(marker.wait()) << killed->process().stderr_text();
    killed->process().kill();
  }

  auto next = bridge();
  const Json status = next->call("get_game_status");
  ASSERT_TRUE(status["ok"]) << status;
  // The game must not start from a half-replaced folder.
  EXPECT_EQ(status["value"]["complete"], false);
  EXPECT_EQ(error_code(next->call("launch_game")), "incomplete-install");
  const Json finished = next->call("update_game");
  ASSERT_TRUE(finished["ok"]) << finished << next->process().stderr_text();
  EXPECT_EQ(files_in(install_dir()), v2);
  const Json after = next->call("get_game_status");
  EXPECT_EQ(after["value"]["complete"], true);
  EXPECT_EQ(after["value"]["gameVersion"], "1.0.1");
}

}  // namespace
}  // namespace morvane::e2e
