/*
 * Exercises the Router that maps a command name and JSON arguments to a CallAnswer. The fixture
 * registers four small commands, one for each kind of outcome: a value computed from arguments, an
 * error, a null value and an exception. The last test registers the real launcher commands on a
 * router of its own and checks their names and one answer.
 */
#include <gtest/gtest.h>

#include "launcher/commands/launcher.hpp"
#include "launcher/commands/router.hpp"
#include "support/recording_sink.hpp"
#include "support/test_ca.hpp"
#include "support/test_files.hpp"

namespace morvane::commands {
namespace {

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    // The types in the angle brackets pair up by position with the names in the list: "text" is
    // read as a string and "times" as an unsigned number. They reach the lambda in that same order
    // after the context.
    router_.add<std::string, std::uint64_t>("echo", {"text", "times"},
                                            [](CommandContext&, std::string text, std::uint64_t times) -> Result<Json> {
                                              std::string out;
                                              for (std::uint64_t i = 0; i < times; ++i) out += text;
                                              return Json(out);
                                            });
    router_.add("fail", [](CommandContext&) -> Result<Json> { return std::unexpected(LauncherError::busy()); });
    router_.add("nothing", [](CommandContext&) -> Result<Json> { return Json(nullptr); });
    router_.add("throws", [](CommandContext&) -> Result<Json> { throw std::runtime_error("boom"); });
  }

  CallAnswer call(std::string_view name, Json args) { return router_.call(name, args, context_); }

  LauncherState state_;
  testing::RecordingSink events_;
  // Built from state_ and events_, so it has to be declared after them; members are initialised in
  // the order of their declaration.
  CommandContext context_{state_, events_};
  Router router_;
};

TEST_F(RouterTest, AnswersWithTheCommandsValueOrItsErrorWireObject) {
  // Arguments are found by key, so their order in the object does not matter, and the unknown
  // "extra" is ignored. "ab" taken twice gives "abab".
  auto ok = call("echo", Json{{"times", 2}, {"text", "ab"}, {"extra", true}});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.value, "abab");

  auto nothing = call("nothing", Json::object());
  EXPECT_TRUE(nothing.ok);
  EXPECT_TRUE(nothing.value.is_null());

  // A command without parameters also accepts null in place of an arguments object.
  auto failed = call("fail", nullptr);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value.dump(), R"({"code":"busy","message":"Another operation is already in progress"})");
}

TEST_F(RouterTest, RefusesWithPlainTextBeforeTheCommandRuns) {
  // Names are matched with their letter case, so "Echo" is unknown. A wrong argument is reported
  // with its key, the value found and the type expected. The -1 for "times" is refused and never
  // wraps round to a huge count, which would make echo loop almost without end.
  const struct {
    std::string_view name;
    Json args;
    std::string text;
  } cases[] = {
      {"Echo", Json::object(), "command Echo not found"},
      {"get_news", Json::object(), "command get_news not found"},
      {"echo", Json{{"times", 1}}, "invalid args `text` for command `echo`: missing required key text"},
      {"echo", Json{{"text", 5}, {"times", 1}},
       "invalid args `text` for command `echo`: invalid type: integer `5`, expected a string"},
      {"echo", Json{{"text", "a"}, {"times", -1}},
       "invalid args `times` for command `echo`: invalid type: integer `-1`, expected an unsigned integer"},
      {"echo", Json{{"text", nullptr}, {"times", 1}},
       "invalid args `text` for command `echo`: invalid type: null, expected a string"},
      {"echo", Json::array(), "invalid args for command `echo`: expected an object"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.name, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json(c.text)) << "a plain JSON string, not a LauncherError object";
  }
}

TEST_F(RouterTest, AThrowingCommandAnswersOtherInsteadOfEndingTheProcess) {
  // The exception must come back as an answer with the command's name and the text of what(), and
  // must not leave call().
  auto answer = call("throws", Json::object());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value["code"], "other");
  EXPECT_EQ(answer.value["message"], "command throws failed: boom");
}

TEST_F(RouterTest, LauncherCommandsAreRegisteredUnderTheirExactNames) {
  // A fresh router, because router_ already holds the fixture's commands and names() is compared
  // as a whole.
  Router router;
  register_launcher_commands(router, LauncherCommandOptions::for_this_process(
                                         config::EndpointConfig{}, testing::test_clients(), testing::system_files()));
  // The expected names are in alphabetical order, the order in which names() returns them.
  EXPECT_EQ(router.names(), (std::vector<std::string>{"check_launcher_update", "get_launcher_config",
                                                      "install_launcher_update", "quit_launcher",
                                                      "restart_launcher"}));
  auto answer = router.call("get_launcher_config", Json::object(), context_);
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value["launcherVersion"], "0.0.3");
  EXPECT_TRUE(answer.value.contains("websiteUrl"));
  EXPECT_TRUE(answer.value["selfUpdateEnabled"].is_boolean());
}

}  // namespace
}  // namespace morvane::commands
