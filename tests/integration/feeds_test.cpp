/*
 * Checks feed fetching against a local test server, first by calling fetch_feed directly and then
 * through the command router. The direct test walks a table of URLs, so documents and refusals
 * pass through the same call and differ only in the expected outcome. The router test takes its
 * addresses from environment variables, which must be set before the commands are registered. Both
 * tests compare dumped text rather than parsed values, so a change in key order or a dropped
 * member shows up as a failure.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "launcher/commands/feeds.hpp"
#include "launcher/commands/router.hpp"
#include "launcher/config.hpp"
#include "launcher/feeds.hpp"
#include "launcher/launcher_state.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/test_files.hpp"
#include "support/test_server.hpp"

namespace morvane::feeds {
namespace {

using testing::TestServer;

// Keys are deliberately out of alphabetical order ("title" before "id", "z" before "a"), and
// "pinned" is null. The text therefore survives a parse and a dump only if member order is kept,
// nulls stay and unknown nested members pass through.
constexpr std::string_view kNews =
    R"({"schemaVersion":1,"updatedAt":"2026-12-01T10:00:00Z","items":[{"title":"Winter","id":"w1",)"
    R"("date":"2026-12-01T09:00:00Z","summary":"Snow","pinned":null,"extra":{"z":1,"a":2}}]})";
constexpr std::string_view kStatusV2 = R"({"schemaVersion":2,"world":"Aster","online":true,"playersOnline":12})";

TEST(FetchFeed, HandsJsonThroughAndNamesTheUrlInEveryRefusal) {
  TestServer server;
  server.get("/news.json", testing::reply(200, std::string(kNews), "application/json"));
  server.get("/status.json", testing::reply(200, std::string(kStatusV2), "application/json"));
  server.get("/html", testing::reply(200, "<!doctype html><title>Sorry</title>", "text/html"));
  server.get("/twice", testing::reply(200, R"({"online":true,"online":false})", "application/json"));
  server.get("/broken", testing::reply(500, "{}", "application/json"));

  // NotFound compares the whole error, NotJson the code and the shape of the message, and Code the
  // error code plus the presence of the URL.
  enum class Outcome { Document, NotFound, NotJson, Code };
  const struct {
    std::string url;
    Outcome outcome;
    std::string expected;  ///< the document, or the error code
  } cases[] = {
      {server.url("/news.json"), Outcome::Document, std::string(kNews)},
      {server.url("/status.json"), Outcome::Document, std::string(kStatusV2)},
      {server.url("/missing.json"), Outcome::NotFound, ""},
      {server.url("/html"), Outcome::NotJson, ""},
      {server.url("/twice"), Outcome::NotJson, ""},
      {server.url("/broken"), Outcome::Code, "network"},
      {"http://news.example.com/feed.json", Outcome::Code, "insecure-url"},
      {"no url at all", Outcome::Code, "other"},
  };
  // A 200 answer is not enough to count as a document: "/html" fails on its body, and "/twice" is
  // refused because it repeats the key "online".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto result = fetch_feed(*testing::test_clients().documents, c.url);
    switch (c.outcome) {
      case Outcome::Document:
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(result->dump(), c.expected);
        break;
      case Outcome::NotFound:
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), LauncherError::not_found(c.url));
        break;
      case Outcome::NotJson:
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code(), "other");
        EXPECT_TRUE(result.error().message().starts_with(c.url + " is not valid JSON: ")) << result.error().message();
        EXPECT_NE(result.error().message().find("line 1"), std::string::npos) << result.error().message();
        break;
      case Outcome::Code:
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code(), c.expected) << result.error().message();
        EXPECT_NE(result.error().message().find(c.url), std::string::npos) << result.error().message();
        break;
    }
  }
}

TEST(FeedCommands, FetchTheConfiguredDocuments) {
  TestServer server;
  server.get("/news.json", testing::reply(200, std::string(kNews), "application/json"));
  server.get("/status.json", testing::reply(200, std::string(kStatusV2), "application/json"));
  // Both variables have to be in place before process_endpoints runs below, since nothing else
  // tells the commands where this server listens.
  testing::ScopedEnv news("MORVANE_NEWS_URL", server.url("/news.json"));
  testing::ScopedEnv status("MORVANE_STATUS_URL", server.url("/status.json"));

  commands::Router router;
  commands::register_feeds_commands(router, config::process_endpoints(config::Program::Window, testing::system_files()),
                                    testing::test_clients().documents);
  LauncherState state;
  testing::RecordingSink sink;
  commands::CommandContext context{state, sink};
  const auto news_answer = router.call("get_news", Json(nullptr), context);
  ASSERT_TRUE(news_answer.ok) << news_answer.value.dump();
  EXPECT_EQ(news_answer.value.dump(), kNews);
  const auto status_answer = router.call("get_server_status", Json(nullptr), context);
  ASSERT_TRUE(status_answer.ok) << status_answer.value.dump();
  EXPECT_EQ(status_answer.value.dump(), kStatusV2);
}

}  // namespace
}  // namespace morvane::feeds
