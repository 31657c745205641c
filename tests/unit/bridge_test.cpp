// The bridge: requests in, answers and events out as JSON lines, many calls
// in flight at once, events kept in order before the answer that follows
// them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "bridge/protocol.hpp"
#include "foundation/json.hpp"
#include "launcher/commands/all_commands.hpp"

#include "support/test_services.hpp"

namespace morvane::bridge {
namespace {

using namespace std::chrono_literals;

/// Collects written lines and lets the test wait for them.
class Lines {
 public:
  // Answers can be written from pool threads, hence the lock. Storing parsed values lets the tests
  // compare JSON content and not its spelling.
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(Json::parse(line));
    arrived_.notify_all();
  }
  /// Waits (generously bounded) until `count` lines have arrived.
  std::vector<Json> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The outcome of the wait is not reported: after a timeout the caller gets fewer lines than it
    // asked for, and it may also get more, so tests check the size. A count of 0 returns at once
    // with a snapshot.
    arrived_.wait_for(lock, 30s, [&] { return lines_.size() >= count; });
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Json> lines_;
};

// Holds a router with four small commands that the tests drive through a Dispatcher of their own.
// GoogleTest builds a new fixture per test, so the state and the collected lines start empty,
// while the task pools are shared by the whole program.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    // Runs until cancelled, reporting progress first, as a long operation does.
    router_.add("long", [](commands::CommandContext& context) -> Result<Json> {
      auto guard = context.state.try_begin_operation();
      // The guard lives until the lambda returns, so the operation counts as running throughout. A
      // refused call leaves before the event below, and its answer is the one line it adds.
      if (!guard) return std::unexpected(LauncherError::busy());
      context.events.emit("launcher://phase", Json{{"phase", "downloading"}});
      auto cancel = context.state.cancel_flag();
      while (!cancel->load()) std::this_thread::sleep_for(1ms);
      return std::unexpected(LauncherError::cancelled());
    });
    router_.add("cancel", [](commands::CommandContext& context) -> Result<Json> {
      // Takes no operation guard, so it gets through while the long call holds the busy state.
      context.state.request_cancel();
      return Json(nullptr);
    });
    // The key list ties the JSON argument "text" to the lambda's string parameter. A request
    // without that key is answered with an error, as case 13 below expects.
    router_.add<std::string>("echo", {"text"},
                             [](commands::CommandContext&, std::string text) -> Result<Json> { return Json(text); });
    router_.add("quit", [](commands::CommandContext& context) -> Result<Json> {
      context.request_exit(0);
      return Json(nullptr);
    });
  }

  commands::Router router_;
  LauncherState state_;
  Lines lines_;
};

TEST_F(BridgeTest, ACancelReachesARunningCallAndASecondOneIsRefusedBusy) {
  Dispatcher dispatcher(router_, state_, testing::test_runtime().commands,
                        [this](const std::string& line) { lines_.write(line); });
  dispatcher.handle(R"({"id": 1, "cmd": "long", "args": {}})");
  // The phase event shows that the long call holds the busy flag.
  ASSERT_EQ(lines_.wait_for(1).front(), Json::parse(R"({"event":"launcher://phase","payload":{"phase":"downloading"}})"));
  dispatcher.handle(R"({"id": "second", "cmd": "long"})");
  // Index 1 must be the refusal: the long call has written its one event and stays in its loop
  // until cancelled.
  ASSERT_EQ(lines_.wait_for(2)[1],
            Json::parse(R"({"id":"second","ok":false,"error":{"code":"busy","message":"Another operation is already in progress"}})"));
  dispatcher.handle(R"({"id": 3, "cmd": "cancel", "args": null})");
  dispatcher.wait_idle();
  const auto lines = lines_.wait_for(4);
  ASSERT_EQ(lines.size(), 4u);
  std::map<std::string, Json> answers;
  for (std::size_t i = 2; i < 4; ++i) answers[lines[i]["id"].dump()] = lines[i];
  EXPECT_EQ(answers["3"], Json::parse(R"({"id":3,"ok":true,"value":null})"));
  EXPECT_EQ(answers["1"]["error"]["code"], "cancelled");
}

TEST_F(BridgeTest, MalformedRequestsAreAnsweredWhenTheyNameAnIdAndUnknownNamesInPlainText) {
  // Starts at -1 so that the 0 checked at the end can come from nowhere but the exit callback.
  int exit_code = -1;
  Dispatcher dispatcher(
      router_, state_, testing::test_runtime().commands, [this](const std::string& line) { lines_.write(line); },
      [&](int code) { exit_code = code; });
  const struct {
    const char* request;
    const char* answer;  ///< null: no answer at all
  } cases[] = {
      {"not json", nullptr},
      {R"([1, 2])", nullptr},
      {R"({"cmd": "echo"})", nullptr},
      {R"({"id": 1.5, "cmd": "echo"})", nullptr},
      {R"({"id": 10, "args": {}})", R"({"id":10,"ok":false,"error":"a request needs a `cmd` string"})"},
      {R"({"id": 11, "cmd": "echo", "args": [1]})", R"({"id":11,"ok":false,"error":"`args` must be an object"})"},
      {R"({"id": 12, "cmd": "shell:window.minimize"})",
       R"({"id":12,"ok":false,"error":"command shell:window.minimize not found"})"},
      {R"({"id": 13, "cmd": "echo", "args": {}})",
       R"({"id":13,"ok":false,"error":"invalid args `text` for command `echo`: missing required key text"})"},
      {R"({"id": 14, "cmd": "echo", "args": {"text": "hé"}})", R"({"id":14,"ok":true,"value":"hé"})"},
      {R"({"id": 15, "cmd": "quit"})", R"({"id":15,"ok":true,"value":null})"},
  };
  // Counts the answers due so far. It stays 0 through the four requests without an answer and then
  // climbs to 6, so a stray line for an unanswerable request breaks the size check.
  std::size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    dispatcher.handle(c.request);
    // Lets the request finish before the lines are read. Waiting for a line count alone would
    // return too early when no new answer is expected.
    dispatcher.wait_idle();
    if (c.answer) ++expected;
    const auto lines = lines_.wait_for(expected);
    ASSERT_EQ(lines.size(), expected);
    if (c.answer) {
      EXPECT_EQ(lines.back(), Json::parse(c.answer));
    }
  }
  EXPECT_EQ(exit_code, 0);
}

TEST_F(BridgeTest, TheHostIsToldToEndOnlyOnceTheQuitAnswerIsWritten) {
  std::vector<Json> written_before_end;
  std::optional<int> exit_code;
  Dispatcher dispatcher(
      router_, state_, testing::test_runtime().commands, [this](const std::string& line) { lines_.write(line); },
      [&](int code) {
        // Waiting for 0 lines does not block; it copies what has been written at the moment the
        // host is told to end. Looking at the lines after wait_idle() could not show that order.
        written_before_end = lines_.wait_for(0);
        exit_code = code;
      });
  dispatcher.handle(R"({"id": "a", "cmd": "echo", "args": {"text": "x"}})");
  dispatcher.handle(R"({"id": "bye", "cmd": "quit"})");
  dispatcher.wait_idle();
  // The optional starts empty, so this also fails if the callback was not called.
  ASSERT_EQ(exit_code, 0);
  // The two calls run at once, so the echo's answer may come either side
  // of the quit's; the quit's must be out before the end.
  EXPECT_NE(std::ranges::find(written_before_end, Json::parse(R"({"id":"bye","ok":true,"value":null})")),
            written_before_end.end());
  EXPECT_EQ(lines_.wait_for(2).size(), 2u);  // the end itself writes nothing
}

TEST(AllCommands, RegistersExactlyThePagesSixteenCommands) {
  commands::Router router;
  commands::register_all_commands(router, testing::test_services());
  const std::vector<std::string> expected = {
      "cancel_update",          "check_for_game_update", "check_launcher_update", "get_game_status",
      "get_launcher_config",    "get_news",              "get_server_status",     "install_launcher_update",
      "launch_game",            "open_install_directory", "open_logs_directory",  "quit_launcher",
      "repair_game",            "restart_launcher",      "set_install_directory", "update_game"};
  // Compares the order as well as the names. The list is alphabetical, so a new command has to be
  // added at its sorted place. Nothing is executed here, just registered.
  EXPECT_EQ(router.names(), expected);
}

}  // namespace
}  // namespace morvane::bridge
