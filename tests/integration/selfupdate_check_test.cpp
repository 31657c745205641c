/*
 * Calls check_launcher_update through the router against a local descriptor server and checks both
 * the answer and the pending update left in LauncherState. When nothing newer exists the answer is
 * null and the pending update is cleared; a newer release is described in the answer and becomes
 * the pending one; a failure answers a code and message and leaves the pending update alone.
 * Descriptors for 0.0.2 and 0.0.3 count as nothing new, 0.0.4-beta.1 as newer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "launcher/commands/launcher.hpp"
#include "launcher/commands/router.hpp"
#include "launcher/selfupdate/launcher_release.hpp"
#include "support/log_capture.hpp"
#include "support/recording_sink.hpp"
#include "support/test_ca.hpp"
#include "support/test_files.hpp"
#include "support/test_server.hpp"

namespace morvane::commands {
namespace {

using testing::TestServer;

// Needs just the form of a SHA-256 digest, since these tests read descriptors and download no
// launcher.
constexpr std::string_view kDigest = "3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b";

std::string descriptor(std::string_view version) {
  return Json{{"version", version}, {"url", "https://dist.example.com/launcher"}, {"size", 10}, {"sha256", kDigest}}
      .dump();
}

/// The check command against a descriptor server, with a pending update
/// already in the state so that every test sees whether it is kept.
class CheckLauncherUpdate : public ::testing::Test {
 protected:
  CheckLauncherUpdate() {
    // The descriptor URL is handed over as a callback that reads the member when called, so a test
    // can set it after registration and change it between checks.
    register_launcher_commands(router_, {.endpoints = {},
                                         .clients = testing::test_clients(),
                                         .file_ops = testing::system_files(),
                                         .descriptor_url = [this] { return descriptor_url_; },
                                         .executable_path = [] { return std::filesystem::path("/nonexistent"); }});
    state_.set_pending_launcher_update(previous_);
  }

  CallAnswer check() { return router_.call("check_launcher_update", Json::object(), context_); }

  /// Plain HTTP on loopback, which the secure-transport rule allows.
  TestServer server_;
  // Left empty, it means the check is switched off.
  std::optional<std::string> descriptor_url_;
  std::shared_ptr<const selfupdate::LauncherRelease> previous_ = std::make_shared<selfupdate::LauncherRelease>(
      selfupdate::LauncherRelease{util::SemVer(9, 9, 9), net::Url::parse("https://a.example/l").value(),
                                  std::string(kDigest), 1, std::nullopt});
  LauncherState state_;
  testing::RecordingSink events_;
  // Built from state_ and events_, so it has to be declared after them: members are initialised in
  // the order of declaration.
  CommandContext context_{state_, events_};
  Router router_;
};

TEST_F(CheckLauncherUpdate, NoReleaseAnswersNullAndClearsThePendingUpdate) {
  server_.get("/same.json", testing::reply(200, descriptor("0.0.3")));
  server_.get("/older.json", testing::reply(200, descriptor("0.0.2")));
  // The server has no handler for /missing.json, and the resulting 404 counts as no release, not
  // as a failed check.
  const std::optional<std::string> urls[] = {std::nullopt, server_.url("/missing.json"), server_.url("/same.json"),
                                             server_.url("/older.json")};
  for (const auto& url : urls) {
    SCOPED_TRACE(url.value_or("(off)"));
    // The round before cleared it. Without setting it again, finding null below would prove
    // nothing.
    state_.set_pending_launcher_update(previous_);
    descriptor_url_ = url;
    auto answer = check();
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(state_.pending_launcher_update(), nullptr);
  }
  // Four rounds but three requests: the one without a URL sends none.
  EXPECT_EQ(server_.total_requests(), 3u) << "switched off means no request at all";
}

TEST_F(CheckLauncherUpdate, ANewerReleaseBecomesThePendingUpdate) {
  server_.get("/latest.json", testing::reply(200, descriptor("0.0.4-beta.1")));
  descriptor_url_ = server_.url("/latest.json");
  testing::LogCapture log;

  auto answer = check();
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // The descriptor carries no notes, and the answer still has the member, as null.
  EXPECT_EQ(
      answer.value.dump(),
      Json({{"version", "0.0.4-beta.1"}, {"notes", nullptr}, {"downloadUrl", "https://dist.example.com/launcher"}})
          .dump());
  auto pending = state_.pending_launcher_update();
  ASSERT_NE(pending, nullptr);
  // The pending 9.9.9 gives way to a lower version, so the new release is not measured against the
  // one already pending.
  EXPECT_EQ(pending->version.to_string(), "0.0.4-beta.1");
  EXPECT_EQ(pending->size, 10u);
  EXPECT_EQ(log.lines_with("launcher update available: 0.0.4-beta.1").size(), 1u);
  const auto request = server_.last_request("/latest.json");
  ASSERT_TRUE(request.has_value());
  // Makes caches on the way ask the server again before they answer, so a stale descriptor does
  // not hide a new release.
  EXPECT_EQ(request->header("Cache-Control"), "no-cache");
}

TEST_F(CheckLauncherUpdate, AFailedCheckKeepsThePendingUpdate) {
  server_.get("/broken.json", testing::reply(500, "oops"));
  server_.get(
      "/size-zero.json",
      testing::reply(
          200, Json{{"version", "0.0.4"}, {"url", "https://a.example/l"}, {"size", 0}, {"sha256", kDigest}}.dump()));
  struct Case {
    std::string url;
    std::string code;
    std::string message;
  };
  // The first two use plain HTTP on loopback and get as far as the server's answer. The third is
  // plain HTTP to another host and is refused for its URL.
  const Case cases[] = {
      {server_.url("/broken.json"), "network",
       "Network error: " + server_.url("/broken.json") + ": server answered 500 Internal Server Error"},
      {server_.url("/size-zero.json"), "self-update", "Launcher update failed: bad size in launcher latest.json"},
      {"http://example.com/latest.json", "insecure-url",
       "Refusing to download over an insecure connection: http://example.com/latest.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    descriptor_url_ = c.url;
    auto answer = check();
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value.dump(), Json({{"code", c.code}, {"message", c.message}}).dump());
    // Compares the shared pointers, so a replacement with equal content would fail as well.
    EXPECT_EQ(state_.pending_launcher_update(), previous_);
  }
}

}  // namespace
}  // namespace morvane::commands
