// Check, update, repair and cancel end to end: the commands against a
// release folder served by the in-process test server or by nginx, with
// real files, real processes and, where the system allows it, a
// size-limited file system.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/install/install_guards.hpp"
#include "engine/install/install_layout.hpp"
#include "engine/install/installed_state_reader.hpp"
#include "engine/install/installed_state_writer.hpp"
#include "engine/plan/plan.hpp"
#include "engine/plan/verifier.hpp"
#include "launcher/commands/router.hpp"
#include "launcher/commands/updater.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "support/faulty_file_ops.hpp"
#include "support/log_capture.hpp"
#include "support/nginx_server.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/test_files.hpp"
#include "support/test_server.hpp"

namespace morvane::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands::CallAnswer;
using testing::TempDir;

/// Generous bound for anything a test waits for.
constexpr auto kWaitBound = 60s;
constexpr std::uint64_t kMiB = 1024 * 1024;

// One file of a release: its path relative to the install folder and its whole content. Size and
// digest are not stored but worked out from the content when the release is published.
struct GameFile {
  std::string path;
  std::string content;
};

// Repeatable letters: the same size and seed give the same bytes, so a file left unchanged between
// two releases keeps its digest. With seed 1 the first index gives 1 % 26, a 'b', and the next
// gives 8, an 'i'. The i / 4093 term shifts the pattern by one letter every 4093 bytes, so data
// written at a wrong offset does not pass unnoticed as easily as in a plain repeating pattern.
std::string content_of(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (seed + i * 7 + i / 4093) % 26);
  return bytes;
}

// A file that cannot be read yields the text "<missing>", so a comparison fails with a readable
// message instead of dereferencing an empty result.
std::string read_all(const fs::path& path) {
  auto bytes = platform::read_file(path);
  return bytes ? *bytes : std::string("<missing>");
}

bool present(const fs::path& path) { return platform::link_metadata(path).has_value(); }

/// A release as a static server publishes it: latest.json, manifest.json
/// and the content files under files/, named by their digest.
class ReleaseFolder {
 public:
  const fs::path& root() const { return dir_.path(); }

  // Replaces the current release: content files first, then the manifest, then latest.json, which
  // carries the manifest's digest. Id "2" becomes game version "1.0.2". Content files of earlier
  // releases stay in the folder, since only the two JSON files are overwritten.
  void publish(const std::string& id, const std::vector<GameFile>& files,
               const std::vector<std::string>& deletes = {}) {
    Json manifest = Json::object();
    manifest["manifestVersion"] = 1;
    manifest["manifestId"] = id;
    manifest["gameVersion"] = "1.0." + id;
    manifest["channel"] = "live";
    manifest["minimumLauncherVersion"] = "0.0.3";
    manifest["files"] = Json::array();
    for (const auto& file : files) {
      const std::string digest = sha256_hex(file.content);
      // The digest is the file name, so two entries with equal content share one stored file and
      // one URL.
      testing::write_file(root() / "files" / digest, file.content);
      manifest["files"].push_back(
          {{"path", file.path}, {"url", "files/" + digest}, {"size", file.content.size()}, {"sha256", digest}});
    }
    if (!deletes.empty()) manifest["delete"] = deletes;
    const std::string text = manifest.dump(2);
    testing::write_file(root() / "manifest.json", text);
    // The digest covers the very string written to manifest.json. Dumping the manifest a second
    // time with another indent would give other bytes and a digest that does not match.
    Json latest = {{"manifestId", id}, {"version", "1.0." + id}, {"manifestSha256", sha256_hex(text)}};
    testing::write_file(root() / "latest.json", latest.dump());
  }

  // The request path for a content, with the leading slash that the server sees; tests use it to
  // count or intercept the requests for one file.
  static std::string url_path(const std::string& content) { return "/files/" + sha256_hex(content); }

 private:
  TempDir dir_;
};

/// Answers as a static server does; cpp-httplib itself answers a Range
/// request with 206 and the rest of the body.
void answer_with(const std::string& content, httplib::Response& response) {
  response.set_header("Connection", "close");
  response.set_content(content, "application/octet-stream");
}

/// Records every event, lets a test wait for one, and lets it act on an
/// event the moment it is emitted (on the operation's own thread).
class WatchedSink final : public EventSink {
 public:
  using Hook = std::function<void(std::string_view name, const Json& payload)>;

  // The event is stored and the hook copied under the lock, but the hook runs after the lock is
  // released. A hook may therefore call a command that emits events itself, or read this sink,
  // without a deadlock. The operation goes on only when the hook returns, so whatever the hook
  // does is finished before the next step. As the function is noexcept, an exception that leaves a
  // hook ends the process.
  void emit(std::string_view name, Json payload) noexcept override {
    testing::expect_contract_event(name);
    Hook hook;
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(name), payload);
      hook = hook_;
    }
    changed_.notify_all();
    if (hook) hook(name, payload);
  }

  // Holds one hook at a time: a new one replaces the last. clear() drops it too, so a test that
  // needs both calls clear() first.
  void on_event(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  /// Waits until an event satisfies `match`; false after the bound.
  bool wait_for(std::string_view name, const std::function<bool(const Json&)>& match) {
    // The search covers all events recorded since the last clear(), so one that came before this
    // call counts as well. `match` runs with the mutex held and must not call back into the sink.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWaitBound, [&] {
      return std::any_of(events_.begin(), events_.end(),
                         [&](const auto& event) { return event.first == name && match(event.second); });
    });
  }

  std::vector<std::string> phases() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_) {
      if (name == events::kPhase) out.push_back(payload["phase"].get<std::string>());
    }
    return out;
  }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    hook_ = nullptr;
  }

 private:
  // Guards the events and the hook, because a test thread may read them while an operation emits
  // from its own thread.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
  Hook hook_;
};

using Phases = std::vector<std::string>;

/// For items made only to name their staged and partial files.
net::Url unused_url() { return net::Url::parse("https://example.invalid/").value(); }

/// A game client: a copy of a real program started from inside the install
/// folder; ended (and reaped) when the object goes.
class GameClient {
 public:
  // The program is copied so that the running process has its executable inside the install
  // folder, which is what the updater has to notice. Sleeping for 600 seconds outlasts the 60
  // second wait bound, so the client does not end by itself during a normal test. Failures are
  // reported with EXPECT since the fatal ASSERT macros cannot be used in a constructor.
  explicit GameClient(const fs::path& install_dir) {
    const fs::path program = install_dir / "bin" / "client";
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(platform::make_executable(program));
    auto child = platform::spawn_process({program, {"600"}, install_dir});
    EXPECT_TRUE(child) << child.error().message();
    if (child) child_.emplace(std::move(*child));
  }
  // The kill comes before the wait; in the other order the wait would last until the sleep runs
  // out. If the process never started, there is nothing to end.
  ~GameClient() {
    if (!child_) return;
    ::kill(static_cast<pid_t>(child_->pid()), SIGKILL);
    (void)child_->wait();
  }
  // A copy would kill and wait for the same process a second time.
  GameClient(const GameClient&) = delete;
  GameClient& operator=(const GameClient&) = delete;

 private:
  std::optional<platform::ChildProcess> child_;
};

/// One launcher with its own state, install folder and release server. Its
/// file operations are the real ones, with whatever faults a test adds.
class Scene {
 public:
  // The default install folder is only named here, not created, so a first update also has to make
  // it. A test may pass a path of its own, for example on a mounted volume. One route serves every
  // GET: the intercept handler is asked first, and what it passes on is read from the release
  // folder, with 404 for a file that is not there.
  explicit Scene(std::optional<fs::path> install_dir = std::nullopt)
      : install_dir_(install_dir.value_or(install_root_.path() / "Game")) {
    server_.get("/(.*)", [this](const httplib::Request& request, httplib::Response& response) {
      std::function<bool(const httplib::Request&, httplib::Response&)> intercept;
      {
        // The handler is copied under the lock and called outside it, so a slow reply holds up
        // neither other requests nor a test that sets a new handler.
        std::lock_guard lock(mutex_);
        intercept = intercept_;
      }
      if (intercept && intercept(request, response)) return;
      // The leading slash has to go: joining a path with an absolute one discards the left side,
      // so "/latest.json" would be looked up at the root of the file system.
      auto bytes = platform::read_file(release_.root() / request.path.substr(1));
      if (!bytes) {
        response.set_header("Connection", "close");
        response.status = 404;
        return;
      }
      answer_with(*bytes, response);
    });
    serve_from(server_.url(""));
    // The pauses add up to 150 ms, which keeps tests with a failing network short.
    environment_.download.retry_pauses = {10ms, 20ms, 40ms, 80ms};
  }

  ReleaseFolder& release() { return release_; }
  testing::TestServer& server() { return server_; }
  WatchedSink& events() { return events_; }
  LauncherState& state() { return *state_; }
  const fs::path& install_dir() const { return install_dir_; }
  InstallLayout layout() const { return InstallLayout(install_dir_); }
  testing::FaultyFileOps& files() { return files_; }
  const testing::LogCapture& log() const { return log_; }

  /// Points the launcher at another server's origin (no trailing slash).
  void serve_from(const std::string& origin) {
    // Only the stored endpoints change. They are read at the next call(), so a command already
    // running keeps the ones it started with.
    endpoints_.latest_url = origin + "/latest.json";
    endpoints_.manifest_url = origin + "/manifest.json";
  }
  void break_network() {
    const std::string origin = fmt::format("http://127.0.0.1:{}", testing::closed_port());
    serve_from(origin);
  }

  /// Lets a test answer some requests itself; answer false to pass.
  void intercept(std::function<bool(const httplib::Request&, httplib::Response&)> handler) {
    std::lock_guard lock(mutex_);
    intercept_ = std::move(handler);
  }

  CallAnswer call(std::string_view command) {
    // The commands as the launcher would register them at a start against
    // the endpoints of this moment: a test may have moved the server.
    OperationEnvironment environment = environment_;
    // The environment is copied for each call, since registering takes it over and the member is
    // needed again. The router is new each time too, while the state and the event sink are shared
    // by all calls. That is why cancel_update, called from another thread or from a hook, reaches
    // an operation that is still running.
    environment.endpoints = endpoints_;
    commands::Router router;
    commands::register_updater_commands(router, std::move(environment));
    commands::CommandContext context{.state = *state_, .events = events_};
    return router.call(command, Json::object(), context);
  }

  /// Runs a command that must succeed and answers its value.
  Json run(std::string_view command) {
    auto answer = call(command);
    // A failed command is reported but does not stop the test; the caller then gets the error
    // object in place of the result.
    EXPECT_TRUE(answer.ok) << command << ": " << answer.value.dump();
    return answer.value;
  }

  /// A fresh launcher (empty state, as after a restart) over the same
  /// folder and server.
  void restart() { state_ = std::make_unique<LauncherState>(); }

  // Compares every file of the release with the disk, then the record, and makes sure no marker,
  // staging folder or backup folder remains. Files that are on disk but not in the release go
  // unnoticed here, so tests of deletions look for them separately. The ASSERT leaves only this
  // function, not the test that called it.
  void expect_installed(const std::vector<GameFile>& files, const std::string& id) const {
    for (const auto& file : files) EXPECT_EQ(read_all(install_dir_ / file.path), file.content) << file.path;
    auto state = load_state(*testing::files_in(install_dir_), install_dir_);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->manifest_id, id);
    EXPECT_EQ(state->files.size(), files.size());
    EXPECT_FALSE(applying_marker_present(*testing::files_in(install_dir_), install_dir_));
    EXPECT_FALSE(present(layout().staging_dir));
    EXPECT_FALSE(present(layout().backup_dir));
  }

 private:
  testing::LogCapture log_;
  // The order of these members matters, as they are built from top to bottom. The install folder
  // is derived from the temporary root, the faulty file operations are given the install folder,
  // the factory wraps those operations, and the environment further down is given the factory.
  TempDir install_root_;
  fs::path install_dir_;
  testing::FaultyFileOps files_{install_dir_};
  testing::FactoryOf file_ops_{files_};
  ReleaseFolder release_;
  std::mutex mutex_;
  std::function<bool(const httplib::Request&, httplib::Response&)> intercept_;
  config::EndpointConfig endpoints_{};
  // The endpoints stay empty here and are filled in for each call. The install folder is read
  // through `this` whenever it is asked for, so the environment is usable only while the scene
  // lives.
  OperationEnvironment environment_{.endpoints = {},
                                    .clients = testing::test_clients(),
                                    .install_dir = [this]() -> Result<fs::path> { return install_dir_; },
                                    .bandwidth_limit = [] { return std::uint64_t{0}; },
                                    .file_ops = file_ops_,
                                    .blocking = testing::test_runtime().blocking};
  // Held by pointer so that restart() can swap in an empty one. No operation may be running at
  // that moment, since it would lose the state it works on.
  std::unique_ptr<LauncherState> state_ = std::make_unique<LauncherState>();
  WatchedSink events_;
  // Last, so that it stops (and no handler runs) before the rest goes.
  testing::TestServer server_;
};

// Comparing whole wire values checks everything the player interface receives about an error in
// one step, not just its code.
Json wire(const LauncherError& error) { return error.to_wire(); }

// The expected answer of a successful update or repair. The version is formed as publish() forms
// it, so id "2" stands for "1.0.2"; the two counts are files updated and files deleted, in that
// order.
Json update_answer(const std::string& id, std::uint64_t updated, std::uint64_t deleted) {
  return update_outcome_json({"1.0." + id, id, updated, deleted});
}

// Tests depend on the order and the sizes. Leaving out the last entry gives a release without
// readme.txt, and the sizes add up to 300000 + 70000 + 5000 + 5 = 375005 bytes, the download size
// a check reports. In the second release, entry 0 is the changed program and entry 2 the added
// file.
const std::vector<GameFile> kRelease1{
    {"bin/game.exe", content_of(300'000, 1)},
    {"data/a.pak", content_of(70'000, 2)},
    {"data/old.pak", content_of(5'000, 3)},
    {"readme.txt", "hello"},
};
// Changes bin/game.exe, adds data/new.pak, drops data/old.pak.
const std::vector<GameFile> kRelease2{
    {"bin/game.exe", content_of(310'000, 4)},
    {"data/a.pak", content_of(70'000, 2)},
    {"data/new.pak", content_of(9'000, 5)},
    {"readme.txt", "hello"},
};

// ---------------------------------------------------------------------------
// Full operations against both servers.

enum class ServerKind { InProcess, Nginx };

// GoogleTest finds this overload through the namespace of the enum and uses it to print the
// parameter readably in its messages.
void PrintTo(ServerKind kind, std::ostream* out) {
  *out << (kind == ServerKind::Nginx ? "nginx" : "in-process server");
}

class FullOperations : public ::testing::TestWithParam<ServerKind> {};

// Takes one folder through a first install, an update and a repair, and checks the disk after
// each. The second step updates 2 files (bin/game.exe changed, data/new.pak added) and deletes 1
// (data/old.pak); the other two have the same digest in both releases and are not counted.
TEST_P(FullOperations, InstallUpdateAndRepairEndWithTheReleaseOnDisk) {
  Scene scene;
  std::optional<testing::NginxServer> nginx;
  if (GetParam() == ServerKind::Nginx) {
    if (!testing::NginxServer::program()) GTEST_SKIP() << "nginx is not installed";
    // nginx serves the same folder that publish() writes to, so later releases reach it without a
    // restart. Only the launcher's endpoints have to move.
    nginx.emplace(scene.release().root());
    ASSERT_TRUE(nginx->start({})) << nginx->error_log();
    scene.serve_from(nginx->url(""));
  }

  // A fresh install into a folder that does not exist yet.
  scene.release().publish("1", kRelease1);
  EXPECT_EQ(scene.run("update_game"), update_answer("1", 4, 0));
  scene.expect_installed(kRelease1, "1");

  // An update that changes, adds and deletes.
  scene.release().publish("2", kRelease2);
  EXPECT_EQ(scene.run("update_game"), update_answer("2", 2, 1));
  scene.expect_installed(kRelease2, "2");
  EXPECT_FALSE(present(scene.install_dir() / "data/old.pak"));

  // A repair of a tampered file (same size, recorded time kept) and of an
  // unknown file under mods; an unknown file elsewhere stays.
  const fs::path game = scene.install_dir() / "bin/game.exe";
  // Seed 9 in place of 4 changes every letter but keeps the length of 310000 bytes. Writing the
  // file also sets a new modification time, so the old one is put back. After that, only reading
  // the content can reveal the change.
  const auto before = fs::last_write_time(game);
  testing::write_file(game, content_of(310'000, 9));
  fs::last_write_time(game, before);
  testing::write_file(scene.install_dir() / "mods/extra.dll", "mod");
  testing::write_file(scene.install_dir() / "notes.txt", "mine");
  EXPECT_EQ(scene.run("update_game"), update_answer("2", 0, 0)) << "an update trusts the record";
  EXPECT_EQ(scene.run("repair_game"), update_answer("2", 1, 1));
  scene.expect_installed(kRelease2, "2");
  EXPECT_FALSE(present(scene.install_dir() / "mods/extra.dll"));
  EXPECT_EQ(read_all(scene.install_dir() / "notes.txt"), "mine");

  const auto log = scene.log().lines();
  auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
  // Whole lines are matched, with target and level. They come from three different runs: the first
  // from the update to release 2, the second from the fresh install, the third from the repair.
  EXPECT_TRUE(has("[morvane_launcher_lib::updater][INFO] install complete: 2 file(s) updated, 1 deleted"));
  EXPECT_TRUE(has("[morvane_launcher_lib::commands::updater][INFO] update finished: 4 updated, 0 deleted"));
  EXPECT_TRUE(has("[morvane_launcher_lib::commands::updater][INFO] repair finished: 1 updated, 1 deleted"));
}

INSTANTIATE_TEST_SUITE_P(Servers, FullOperations, ::testing::Values(ServerKind::InProcess, ServerKind::Nginx),
                         [](const auto& param_info) {
                           // Test names accept only letters, digits and underscores, so the texts
                           // of PrintTo with their hyphen and space cannot be reused here.
                           return param_info.param == ServerKind::Nginx ? "Nginx" : "InProcess";
                         });

// ---------------------------------------------------------------------------
// Phases announced by each kind of run.

TEST(OperationPhases, EachRunAnnouncesItsSequence) {
  // `prepare` brings a new scene into the starting condition and may run commands of its own; only
  // the phases of `command` are compared.
  struct Case {
    const char* name;
    std::function<void(Scene&)> prepare;
    const char* command;
    Phases phases;
  };
  auto install = [](Scene& scene) {
    scene.release().publish("1", kRelease1);
    scene.run("update_game");
  };
  const std::vector<Case> cases{
      {"check, installation current", install, "check_for_game_update", {"checking", "ready"}},
      {"check, files match but the record is gone",
       [&](Scene& scene) {
         // Without the record the quick answer is not possible and the check has to plan. Since it
         // finds every file in place it still ends with "ready", while a check that finds work
         // ends with "idle".
         install(scene);
         fs::remove(scene.layout().installed_file());
       },
       "check_for_game_update",
       {"checking", "planning", "ready"}},
      {"check, work to do",
       [](Scene& scene) { scene.release().publish("1", kRelease1); },
       "check_for_game_update",
       {"checking", "planning", "idle"}},
      {"update, nothing to change", install, "update_game", {"checking", "planning", "ready"}},
      {"repair, nothing to change", install, "repair_game", {"checking", "repairing", "ready"}},
      {"update with downloads",
       [](Scene& scene) { scene.release().publish("1", kRelease1); },
       "update_game",
       {"checking", "planning", "downloading", "installing", "ready"}},
      {"update that only deletes",
       [&](Scene& scene) {
         // Release 2 is release 1 without its last file, so there is nothing to fetch and the
         // "downloading" phase must be left out altogether.
         install(scene);
         scene.release().publish("2", std::vector<GameFile>(kRelease1.begin(), kRelease1.end() - 1));
       },
       "update_game",
       {"checking", "planning", "installing", "ready"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Scene scene;
    test.prepare(scene);
    // Drops the phases that the preparation announced, which would otherwise stand in front of the
    // expected ones.
    scene.events().clear();
    scene.run(test.command);
    EXPECT_EQ(scene.events().phases(), test.phases);
    EXPECT_FALSE(scene.state().is_busy());
  }
}

TEST(UpdateCheck, CurrentInstallationCostsOnlyLatestJson) {
  Scene scene;
  scene.release().publish("1", kRelease1);
  scene.run("update_game");
  scene.restart();  // nothing cached: the quick check alone decides
  const std::size_t requests_before = scene.server().total_requests();

  const Json summary = scene.run("check_for_game_update");
  EXPECT_EQ(summary, Json::parse(R"({"manifestId": "1", "gameVersion": "1.0.1", "channel": "live", "upToDate": true,
                                     "fileCount": 0, "deleteCount": 0, "totalDownloadSize": 0})"));
  // The check adds one request to the total, and latest.json has then been asked for twice: once
  // by the update and once by the check. So the manifest was not fetched again.
  EXPECT_EQ(scene.server().total_requests() - requests_before, 1u);
  EXPECT_EQ(scene.server().requests("/latest.json"), 2u);
}

// A check does more than report here: when all files match the release, it also writes the record
// and removes a leftover marker. Each case damages only this bookkeeping and leaves the game files
// whole.
TEST(UpdateCheck, FinishesTheRecordOfFilesAlreadyInPlace) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> damage;
  };
  const std::vector<Case> cases{
      {"record missing", [](Scene& scene) { fs::remove(scene.layout().installed_file()); }},
      {"record names an older release",
       [](Scene& scene) {
         auto state = load_state(*testing::files_in(scene.install_dir()), scene.install_dir());
         state->manifest_id = "0";
         testing::write_file(scene.layout().installed_file(), *serialize_state(*state));
       }},
      {"stopped before recording",
       [](Scene& scene) {
         // Sets the marker for release "1" with all its files in place, as if a run had ended just
         // before it could finish.
         ASSERT_TRUE(mark_applying(*testing::files_in(scene.install_dir()), scene.install_dir(), "1"));
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Scene scene;
    scene.release().publish("1", kRelease1);
    scene.run("update_game");
    test.damage(scene);
    EXPECT_EQ(scene.run("check_for_game_update")["upToDate"], true);
    EXPECT_EQ(load_state(*testing::files_in(scene.install_dir()), scene.install_dir())->manifest_id, "1");
    EXPECT_FALSE(applying_marker_present(*testing::files_in(scene.install_dir()), scene.install_dir()));
  }
}

TEST(UpdateCheck, AnUnreadableRecordIsWarnedAboutOnceAndTheLegacyOneServes) {
  Scene scene;
  scene.release().publish("1", kRelease1);
  scene.run("update_game");
  // The older record form maps each path straight to its digest. It names release "0" but lists
  // the digests of release 1, so the files count as current although the id does not match.
  Json legacy = {{"manifestId", "0"}, {"gameVersion", "0.9"}, {"files", Json::object()}};
  for (const auto& file : kRelease1) legacy["files"][file.path] = sha256_hex(file.content);
  testing::write_file(scene.layout().legacy_file(), legacy.dump());
  // A lone brace is not complete JSON, so the current record exists but cannot be parsed. The
  // check must fall back to the legacy one and at the end leave a good record for release "1".
  testing::write_file(scene.layout().installed_file(), "{");

  EXPECT_EQ(scene.run("check_for_game_update")["upToDate"], true);
  EXPECT_EQ(scene.log().lines_with("ignoring unreadable").size(), 1u);
  EXPECT_EQ(load_state(*testing::files_in(scene.install_dir()), scene.install_dir())->manifest_id, "1");
}

TEST(UpdateCheck, FoundReleaseIsNotFetchedAgainByTheUpdate) {
  Scene scene;
  scene.release().publish("1", kRelease1);
  const Json summary = scene.run("check_for_game_update");
  EXPECT_EQ(summary["upToDate"], false);
  EXPECT_EQ(summary["fileCount"], 4);
  EXPECT_EQ(summary["totalDownloadSize"], 375'005);
  EXPECT_FALSE(present(scene.install_dir())) << "a check writes nothing";

  scene.run("update_game");
  // One request in total, made by the check. The update takes the manifest from the launcher state
  // that both calls share; a restart() between them would empty that state.
  EXPECT_EQ(scene.server().requests("/manifest.json"), 1u);
  scene.expect_installed(kRelease1, "1");
}

TEST(UpdateCheck, FailureIsLoggedAndAnnouncesNoFinalPhase) {
  Scene scene;
  scene.break_network();
  auto answer = scene.call("check_for_game_update");
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.value["code"], "network");
  // "checking" stays the last phase: neither "idle" nor "ready" follows, and the player learns of
  // the failure from the answer. The log repeats that answer's message word for word, as a
  // warning.
  EXPECT_EQ(scene.events().phases(), Phases{"checking"});
  const auto lines = scene.log().lines_with("update check failed: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[morvane_launcher_lib::commands::updater][WARN] update check failed: " +
                          answer.value["message"].get<std::string>());
  EXPECT_FALSE(scene.state().is_busy());
}

// ---------------------------------------------------------------------------
// One operation at a time; cancellation.

TEST(OneOperationAtATime, SecondOperationIsRefusedWithNoOtherEffect) {
  Scene scene;
  scene.release().publish("1", kRelease1);
  // Takes the same slot an operation takes, so the launcher is busy without any command running.
  // The slot is free again once this guard is reset. The cancel request made meanwhile serves as a
  // probe: a refused command must leave the flag as it was.
  auto held = scene.state().try_begin_operation();
  ASSERT_TRUE(held);
  scene.state().request_cancel();
  for (const char* command : {"check_for_game_update", "update_game", "repair_game"}) {
    SCOPED_TRACE(command);
    auto answer = scene.call(command);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, wire(LauncherError::busy()));
  }
  EXPECT_EQ(scene.events().count(), 0u);
  EXPECT_TRUE(scene.log().lines().empty());
  EXPECT_EQ(scene.server().total_requests(), 0u);
  EXPECT_FALSE(present(scene.install_dir()));
  EXPECT_TRUE(scene.state().cancel_flag()->load()) << "a refused operation clears nothing";
  EXPECT_TRUE(scene.state().is_busy());
  held.reset();
  EXPECT_FALSE(scene.state().is_busy());
}

// Cancelling with nothing to cancel succeeds, answers null and is logged. The update that follows
// must not see the old request, so a new operation has to start with a cleared flag.
TEST(CancelUpdate, StrayCancelDoesNotCancelALaterOperation) {
  Scene scene;
  scene.release().publish("1", kRelease1);
  auto answer = scene.call("cancel_update");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json(nullptr));
  EXPECT_EQ(scene.log().lines(),
            std::vector<std::string>{"[morvane_launcher_lib::commands::updater][INFO] cancel requested"});
  scene.run("update_game");
  scene.expect_installed(kRelease1, "1");
}

TEST(CancelUpdate, DuringDownloadKeepsThePartialFileForTheNextUpdate) {
  Scene scene;
  const GameFile big{"data/big.pak", content_of(1 * kMiB, 7)};
  scene.release().publish("1", {big});
  // The content provider runs on a server thread after the intercept handler has returned, so it
  // keeps its own share of the body.
  const auto body = std::make_shared<const std::string>(big.content);

  // The first request for the big file sends half of it, then trickles a
  // byte at a time until the client goes away; later requests are served
  // properly.
  auto first = std::make_shared<std::atomic<bool>>(true);
  testing::TestServer& server = scene.server();
  scene.intercept([&, first](const httplib::Request& request, httplib::Response& response) {
    // The path is compared first, so requests for latest.json and the manifest do not use up the
    // one-time flag. The exchange gives true just once, even if two requests arrive together.
    if (request.path != ReleaseFolder::url_path(big.content) || !first->exchange(false)) return false;
    response.set_header("Connection", "close");
    response.set_content_provider(big.content.size(), "application/octet-stream",
                                  [&server, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    // Of the 1048576 bytes the first write sends 524288. After
                                    // that one byte follows every 50 ms, about 20 a second, so the
                                    // transfer has no chance to finish before the cancel. The
                                    // provider also gives up with one byte left, so this reply
                                    // never completes the file.
                                    const std::size_t half = body->size() / 2;
                                    if (offset < half) return sink.write(body->data() + offset, half - offset);
                                    if (offset + 1 >= body->size() || !server.pause(50ms)) return false;
                                    return sink.write(body->data() + offset, 1);
                                  });
    return true;
  });

  // call() returns only when the command ends, so the update gets its own thread and this one
  // stays free to cancel it.
  auto update = std::async(std::launch::async, [&] { return scene.call("update_game"); });
  // Progress beyond half means that at least one trickled byte has come in, so the download is
  // surely under way and the partial file has something to keep.
  ASSERT_TRUE(scene.events().wait_for(events::kProgress, [&](const Json& progress) {
    return progress["downloadedBytes"].get<std::uint64_t>() > big.content.size() / 2;
  }));
  EXPECT_TRUE(scene.call("cancel_update").ok);
  ASSERT_EQ(update.wait_for(kWaitBound), std::future_status::ready);
  const CallAnswer answer = update.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, wire(LauncherError::cancelled()));
  EXPECT_FALSE(scene.state().is_busy());
  EXPECT_EQ(scene.events().phases(), (Phases{"checking", "planning", "downloading"}));
  EXPECT_EQ(scene.log().lines_with("operation cancelled by the player").size(), 1u);
  EXPECT_FALSE(present(scene.install_dir() / big.path));

  // Only used to work out where the partial file lies. The path and the digest are the real ones;
  // nothing is fetched from the URL.
  const PlanItem item{
      .path = big.path, .relative_path = big.path, .url = unused_url(), .sha256 = sha256_hex(big.content)};
  const auto partial = platform::file_metadata(partial_path(scene.layout().staging_dir, item));
  ASSERT_TRUE(partial) << "the partial file stays";
  EXPECT_GT(partial->size, big.content.size() / 2);

  scene.run("update_game");
  scene.expect_installed({big}, "1");
  // The second request must start where the partial file ends: with 524300 bytes on disk the
  // header would read "bytes=524300-".
  const auto resumed = scene.server().last_request(ReleaseFolder::url_path(big.content));
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->header("Range"), fmt::format("bytes={}-", partial->size));
}

TEST(CancelUpdate, DuringHashingEndsTheRepair) {
  Scene scene;
  scene.release().publish("1", kRelease1);
  scene.run("update_game");
  scene.events().clear();
  scene.events().on_event([&](std::string_view name, const Json&) {
    // The hook runs inside the repair, on its own thread, and calls the cancel command while the
    // repair still holds the operation slot. Each further scan event asks again, yet the
    // cancellation may be logged only once.
    if (name == events::kScan) scene.call("cancel_update");
  });

  auto answer = scene.call("repair_game");
  EXPECT_EQ(answer.value, wire(LauncherError::cancelled()));
  EXPECT_FALSE(scene.state().is_busy());
  EXPECT_EQ(scene.events().phases(), (Phases{"checking", "repairing"}));
  EXPECT_EQ(scene.log().lines_with("operation cancelled by the player").size(), 1u);

  // Also removes the hook; otherwise the next repair would be cancelled in the same way.
  scene.events().clear();
  EXPECT_EQ(scene.run("repair_game"), update_answer("1", 0, 0));
}

// Fixes the point of no return. A cancel at the last scan event still ends the update with nothing
// changed, while one made as "installing" is announced comes too late and the update runs to its
// end.
TEST(CancelUpdate, CountsUntilInstallingIsAnnounced) {
  struct Case {
    const char* name;
    std::function<bool(std::string_view name, const Json& payload)> when;
    bool cancelled;
    Phases phases;
  };
  const std::vector<Case> cases{
      {"after planning an update that only deletes",
       [](std::string_view name, const Json& payload) {
         // True for the scan event that reports the last file, when hashing is done but installing
         // has not been announced.
         return name == events::kScan && payload["checked"] == payload["total"];
       },
       true,
       {"checking", "planning"}},
      {"once installing was announced",
       [](std::string_view name, const Json& payload) {
         return name == events::kPhase && payload["phase"] == "installing";
       },
       false,
       {"checking", "planning", "installing", "ready"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Scene scene;
    scene.release().publish("1", kRelease1);
    scene.run("update_game");
    // Leaves out readme.txt, so the update has one deletion and no download. A cancelled run must
    // keep that file, a finished one answers 0 updated and 1 deleted.
    const std::vector<GameFile> fewer(kRelease1.begin(), kRelease1.end() - 1);
    scene.release().publish("2", fewer);
    scene.events().clear();
    scene.events().on_event([&](std::string_view name, const Json& payload) {
      if (test.when(name, payload)) scene.call("cancel_update");
    });
    auto answer = scene.call("update_game");
    EXPECT_EQ(scene.events().phases(), test.phases);
    if (test.cancelled) {
      EXPECT_EQ(answer.value, wire(LauncherError::cancelled()));
      EXPECT_EQ(read_all(scene.install_dir() / "readme.txt"), "hello");
      EXPECT_EQ(load_state(*testing::files_in(scene.install_dir()), scene.install_dir())->manifest_id, "1");
    } else {
      EXPECT_EQ(answer.value, update_answer("2", 0, 1));
      scene.expect_installed(fewer, "2");
    }
  }
}

TEST(FailedInstallation, RolledBackLeavesTheGameAndClearsTheMarker) {
  Scene scene;
  scene.release().publish("1", kRelease1);
  scene.run("update_game");
  scene.release().publish("2", kRelease2);
  const PlanItem added{.path = "data/new.pak",
                       .relative_path = "data/new.pak",
                       .url = unused_url(),
                       .sha256 = sha256_hex(kRelease2[2].content)};
  // The staged file goes missing after downloading: the installer fails
  // part-way and puts everything back.
  scene.events().on_event([&](std::string_view name, const Json& payload) {
    // The phase is announced before the installer starts, and the installer waits for this hook to
    // return. The file is therefore present after the download and gone by the time it is needed.
    if (name == events::kPhase && payload["phase"] == "installing") {
      fs::remove(staged_path(scene.layout().staging_dir, added));
    }
  });

  auto answer = scene.call("update_game");
  EXPECT_EQ(answer.value, wire(LauncherError::install_failed("staged file missing: data/new.pak")));
  for (const auto& file : kRelease1) EXPECT_EQ(read_all(scene.install_dir() / file.path), file.content) << file.path;
  EXPECT_EQ(load_state(*testing::files_in(scene.install_dir()), scene.install_dir())->manifest_id, "1");
  EXPECT_FALSE(applying_marker_present(*testing::files_in(scene.install_dir()), scene.install_dir()));
  EXPECT_TRUE(present(scene.layout().staging_dir)) << "staged files stay for the next attempt";
  EXPECT_EQ(scene.log().lines_with("[ERROR] update failed: Installation failed: staged file missing").size(), 1u);

  // Clearing the events also takes the hook away, so this time the staged file survives until it
  // is installed. The counts are those of a full update, since the rollback left release 1 in
  // place.
  scene.events().clear();
  EXPECT_EQ(scene.run("update_game"), update_answer("2", 2, 1));
  scene.expect_installed(kRelease2, "2");
}

// A sub-folder of the game that another program made a link to a folder
// elsewhere: the launcher writes through no link, and says so, naming the
// folder and what the player can do, before it downloads anything.
TEST(LinkedGameFolder, UpdateAndRepairNameTheLinkedFolderBeforeDownloading) {
  Scene scene;
  scene.release().publish("1", kRelease1);
  scene.run("update_game");
  TempDir elsewhere;
  // A rename works only within one file system, so both temporary folders have to be on the same
  // one.
  fs::rename(scene.install_dir() / "bin", elsewhere.path() / "bin");
  fs::create_directory_symlink(elsewhere.path() / "bin", scene.install_dir() / "bin");
  const std::string outside = read_all(elsewhere.path() / "bin/game.exe");
  scene.release().publish("2", kRelease2);
  const LauncherError expected = LauncherError::install_failed(
      "bin is a link to another folder. The launcher does not write through links: move the folder back, or "
      "choose the game folder where it really is.");
  for (const char* command : {"update_game", "repair_game"}) {
    SCOPED_TRACE(command);
    // Counted anew for each command, so that a request caused by the repair is not hidden by the
    // update before it. The file chosen is the changed program, which lies in the linked folder
    // and would have to be downloaded.
    const auto requests_before = scene.server().requests(ReleaseFolder::url_path(kRelease2[0].content));
    auto answer = scene.call(command);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, wire(expected));
    EXPECT_EQ(scene.server().requests(ReleaseFolder::url_path(kRelease2[0].content)), requests_before)
        << "nothing downloaded for it";
    EXPECT_EQ(read_all(elsewhere.path() / "bin/game.exe"), outside) << "nothing written through the link";
  }
}

// ---------------------------------------------------------------------------
// Faults of the disk itself.

PlanItem item_of(const GameFile& file) {
  // Enough of an item to find its staged and partial files, as for the ones built by hand above.
  return {.path = file.path, .relative_path = file.path, .url = unused_url(), .sha256 = sha256_hex(file.content)};
}

TEST(DiskFaults, FullDiskDuringADownloadKeepsWhatIsStagedAndInstallsNothing) {
  Scene scene;
  scene.release().publish("1", kRelease1);
  scene.run("update_game");
  scene.release().publish("2", kRelease2);
  // data/new.pak is staged from an earlier run; bin/game.exe is downloaded
  // now and meets a full disk part-way.
  const GameFile& exe = kRelease2[0];
  const GameFile& added = kRelease2[2];
  const fs::path staged = staged_path(scene.layout().staging_dir, item_of(added));
  testing::write_file(staged, added.content);
  // The program has 310000 bytes and the disk takes 100000 of them, so the write fails well inside
  // the file. The limit is set after the first install and after the staged file is written, so
  // that neither uses up the room.
  constexpr std::uint64_t kRoom = 100'000;
  scene.files().fill_disk_after(kRoom);
  scene.events().clear();

  auto answer = scene.call("update_game");
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.value["code"], "io");
  // rfind with position 0 tests for a prefix: the message must begin with this text and may go on
  // after it. The code is "io" and not a failed installation, because the error comes before
  // anything is installed.
  EXPECT_EQ(answer.value["message"].get<std::string>().rfind(
                fmt::format("File system error: {}: No space left on device", exe.path), 0),
            0u)
      << "names the file and says the disk is full: " << answer.value.dump();
  EXPECT_EQ(scene.events().phases(), (Phases{"checking", "planning", "downloading"}));
  for (const auto& file : kRelease1) EXPECT_EQ(read_all(scene.install_dir() / file.path), file.content) << file.path;
  EXPECT_EQ(load_state(*testing::files_in(scene.install_dir()), scene.install_dir())->manifest_id, "1");
  EXPECT_FALSE(applying_marker_present(*testing::files_in(scene.install_dir()), scene.install_dir()));
  EXPECT_EQ(read_all(staged), added.content) << "what was staged stays";
  EXPECT_EQ(read_all(partial_path(scene.layout().staging_dir, item_of(exe))), exe.content.substr(0, kRoom))
      << "what the disk took stays";
  EXPECT_EQ(scene.log().lines_with(fmt::format("[ERROR] update failed: File system error: {}: No space left", exe.path)).size(), 1u);

  // With room again the update goes on from there.
  scene.files().clear_faults();
  EXPECT_EQ(scene.run("update_game"), update_answer("2", 2, 1));
  scene.expect_installed(kRelease2, "2");
  // The partial file holds exactly the first 100000 bytes, so the next request asks for
  // "bytes=100000-". The file staged beforehand is never requested, in either run.
  const auto resumed = scene.server().last_request(ReleaseFolder::url_path(exe.content));
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->header("Range"), fmt::format("bytes={}-", kRoom));
  EXPECT_EQ(scene.server().requests(ReleaseFolder::url_path(added.content)), 0u);
}

TEST(DiskFaults, FailedFlushOfTheNewStateRollsTheUpdateBack) {
  Scene scene;
  scene.release().publish("1", kRelease1);
  scene.run("update_game");
  scene.release().publish("2", kRelease2);
  const std::string old_state = read_all(scene.layout().installed_file());
  const fs::path temp = scene.layout().installed_temp_file();
  // The fault hits only the flush of the temporary record file, so downloads and game files are
  // flushed as usual. The path is captured by value because the matcher stays with the file
  // operations after this statement. The new record never replaces the old one, and the
  // installation has to be undone as a whole.
  scene.files().add({.op = testing::FileOp::FlushFile,
                     .path_matches = [temp](const fs::path& file) { return file == temp; },
                     .error = std::make_error_code(std::errc::io_error)});

  auto answer = scene.call("update_game");
  EXPECT_EQ(answer.value, wire(LauncherError::install_failed("File system error: Input/output error (os error 5)")));
  for (const auto& file : kRelease1) EXPECT_EQ(read_all(scene.install_dir() / file.path), file.content) << file.path;
  EXPECT_FALSE(present(scene.install_dir() / "data/new.pak"));
  EXPECT_EQ(read_all(scene.layout().installed_file()), old_state) << "the old record stays whole";
  EXPECT_FALSE(present(scene.layout().installed_temp_file()));
  EXPECT_FALSE(applying_marker_present(*testing::files_in(scene.install_dir()), scene.install_dir()))
      << "the rollback was complete";
  EXPECT_EQ(scene.log().lines_with("[ERROR] update failed: Installation failed: File system error").size(), 1u);

  // The downloads were kept for the next attempt.
  scene.files().clear_faults();
  EXPECT_EQ(scene.run("update_game"), update_answer("2", 2, 1));
  scene.expect_installed(kRelease2, "2");
  // One request over both attempts: the second update installs the download that the first had
  // staged, even though the first was rolled back.
  EXPECT_EQ(scene.server().requests(ReleaseFolder::url_path(kRelease2[0].content)), 1u);
}

// ---------------------------------------------------------------------------
// Running game clients.

TEST(UpdateWhileGameRuns, RefusesBeforeResolvingAndBeforeInstalling) {
  // The updater looks for running clients at two points: at the very start, before any phase is
  // announced, and again after downloading, before it announces "installing". Each case has the
  // client appear in time for one of them.
  struct Case {
    const char* name;
    bool start_before;  // else when downloading is announced
    Phases phases;
  };
  const std::vector<Case> cases{
      {"before resolving", true, {}},
      {"before installing", false, {"checking", "planning", "downloading"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Scene scene;
    scene.release().publish("1", kRelease1);
    // Declared after the scene and so destroyed before it: the process has ended by the time its
    // install folder is removed.
    std::optional<GameClient> client;
    if (test.start_before) {
      fs::create_directories(scene.install_dir());
      client.emplace(scene.install_dir());
    } else {
      scene.events().on_event([&](std::string_view name, const Json& payload) {
        // The client is started on the update's own thread, so it exists before the download
        // begins, and the check that follows the download has to find it.
        if (name == events::kPhase && payload["phase"] == "downloading") client.emplace(scene.install_dir());
      });
    }
    auto answer = scene.call("update_game");
    EXPECT_EQ(answer.value, wire(LauncherError::game_running(1)));
    EXPECT_EQ(scene.events().phases(), test.phases);
    // No record and no marker: the downloads may have finished, but nothing was installed.
    EXPECT_FALSE(load_state(*testing::files_in(scene.install_dir()), scene.install_dir()));
    EXPECT_FALSE(applying_marker_present(*testing::files_in(scene.install_dir()), scene.install_dir()));
    EXPECT_EQ(scene.log().lines_with("update failed: Close the game before updating (1 running).").size(), 1u);
    EXPECT_FALSE(scene.state().is_busy());
  }
}

// "Game2" begins with the same letters as "Game". Comparing the paths as plain text would take the
// sibling's client for one of this game; the comparison has to respect whole folder names.
TEST(UpdateWhileGameRuns, ClientInASiblingFolderDoesNotCount) {
  TempDir root;
  Scene scene(root.path() / "Game");
  scene.release().publish("1", kRelease1);
  fs::create_directories(root.path() / "Game2");
  GameClient sibling(root.path() / "Game2");
  scene.run("update_game");
  scene.expect_installed(kRelease1, "1");
}

// ---------------------------------------------------------------------------
// Disk space, on a file system of a chosen size.

/// A tmpfs of exactly `bytes` (a multiple of the page size) mounted on a
/// temporary folder; unmounted when the object goes.
class SizedFileSystem {
 public:
  // Mounting needs rights that a test run often lacks. A failure is not an error here but leaves
  // mounted() false, and the test using it is skipped.
  explicit SizedFileSystem(std::uint64_t bytes) {
    mounted_ = run("/bin/mount", {"-t", "tmpfs", "-o", fmt::format("size={}", bytes), "tmpfs", dir_.path().string()});
  }
  // The body runs before the members are destroyed, so the volume is unmounted before its
  // temporary folder is deleted.
  ~SizedFileSystem() {
    if (mounted_) run("/bin/umount", {dir_.path().string()});
  }
  SizedFileSystem(const SizedFileSystem&) = delete;
  SizedFileSystem& operator=(const SizedFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const fs::path& path() const { return dir_.path(); }

 private:
  // True only if the program could be started and ended with status 0.
  static bool run(const fs::path& program, std::vector<std::string> arguments) {
    auto child = platform::spawn_process({program, std::move(arguments), std::nullopt});
    if (!child) return false;
    auto status = child->wait();
    return status && *status == 0;
  }

  TempDir dir_;
  bool mounted_ = false;
};

// The free space must cover the bytes still to download plus a margin of 200 MiB. For the 4 MiB
// file that makes 204 MiB, 213909504 bytes, and a volume one page of 4096 bytes smaller must be
// refused. With 3 MiB already staged only 201 MiB are needed, which is just what a 204 MiB volume
// has left. The refusal names the space needed first and the space available second.
TEST(UpdateDiskSpace, RemainingDownloadsAndTheMarginMustFit) {
  constexpr std::uint64_t kMargin = 200 * kMiB;
  constexpr std::uint64_t kDownload = 4 * kMiB;
  constexpr std::uint64_t kPage = 4096;
  const GameFile big{"data/big.pak", content_of(kDownload, 3)};
  struct Case {
    const char* name;
    std::uint64_t volume;
    std::uint64_t staged;  // bytes of a partial file left by an earlier run
    std::optional<LauncherError> refusal;
  };
  const std::vector<Case> cases{
      {"exact fit", kMargin + kDownload, 0, std::nullopt},
      {"one page short", kMargin + kDownload - kPage, 0,
       LauncherError::disk_space(kMargin + kDownload, kMargin + kDownload - kPage)},
      // Counting the whole download would refuse this: the partial file
      // already occupies most of the volume.
      {"resumed with most bytes staged", kMargin + kDownload, 3 * kMiB, std::nullopt},
      {"resumed, one page short", kMargin + kDownload - kPage, 3 * kMiB,
       LauncherError::disk_space(kMargin + 1 * kMiB, kMargin + 1 * kMiB - kPage)},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Created before the scene so that it outlives it: everything the scene keeps on the volume is
    // let go before the unmount.
    SizedFileSystem volume(test.volume);
    if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    Scene scene(volume.path() / "Game");
    scene.release().publish("1", {big});
    if (test.staged > 0) {
      const PlanItem item{
          .path = big.path, .relative_path = big.path, .url = unused_url(), .sha256 = sha256_hex(big.content)};
      // The partial file is a true beginning of the content, so the finished file has the right
      // digest once the rest is appended.
      testing::write_file(partial_path(scene.layout().staging_dir, item), big.content.substr(0, test.staged));
    }
    auto answer = scene.call("update_game");
    if (test.refusal) {
      EXPECT_EQ(answer.value, wire(*test.refusal));
      EXPECT_EQ(scene.events().phases(), (Phases{"checking", "planning"}));
      // The refusal comes at the end of planning, before the file is requested even once.
      EXPECT_EQ(scene.server().requests(ReleaseFolder::url_path(big.content)), 0u);
    } else {
      EXPECT_TRUE(answer.ok) << answer.value.dump();
      scene.expect_installed({big}, "1");
    }
  }
}

}  // namespace
}  // namespace morvane::updater
