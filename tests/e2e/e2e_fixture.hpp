#pragma once
// The world of one end-to-end test: a temporary home (settings, logs and
// the game folder go there through XDG_DATA_HOME), a distribution site
// served by nginx on a free loopback port, and the environment that points
// `morvane` at both.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "e2e/cli_process.hpp"
#include "e2e/release_site.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_dir.hpp"

namespace morvane::e2e {

class EndToEndTest : public ::testing::Test {
 protected:
  EndToEndTest() : site_(scratch_.path() / "site"), nginx_(scratch_.path() / "site") {
    std::filesystem::create_directories(scratch_.path() / "site");
    std::filesystem::create_directories(home());
  }

  void SetUp() override {
    if (!testing::NginxServer::program()) GTEST_SKIP() << "nginx is not installed";
  }

  /// (Re)starts nginx on the same port; `limit_rate` bytes per second per
  /// connection, 0 for no limit.
  void serve(std::uint64_t limit_rate = 0) {
    ASSERT_TRUE(nginx_.start({.limit_rate = limit_rate})) << nginx_.error_log();
  }

  std::filesystem::path home() const { return scratch_.path() / "home"; }
  std::filesystem::path install_dir() const { return home() / "Brenik Morvane"; }
  std::filesystem::path staging_dir() const { return install_dir() / ".launcher" / "staging"; }

  Environment environment() const {
    return {
        {"HOME", home().string()},
        {"XDG_DATA_HOME", home().string()},
        {"MORVANE_LATEST_URL", nginx_.url("/latest.json")},
        {"MORVANE_MANIFEST_URL", nginx_.url("/manifest.json")},
        {"MORVANE_NEWS_URL", nginx_.url("/news.json")},
        {"MORVANE_STATUS_URL", nginx_.url("/status.json")},
        {"MORVANE_CLI_UPDATE_URL", nginx_.url("/launcher/latest.json")},
        {"MORVANE_WEBSITE_URL", nginx_.url("/")},
    };
  }

  std::unique_ptr<BridgeClient> bridge() {
    return std::make_unique<BridgeClient>(environment(), scratch_.path() / next_stderr_name());
  }

  RunResult run(const std::vector<std::string>& arguments) {
    return run_cli(arguments, environment(), scratch_.path());
  }

  std::string next_stderr_name() { return "bridge-" + std::to_string(++processes_) + ".stderr"; }

  testing::TempDir scratch_;
  ReleaseSite site_;
  testing::NginxServer nginx_;
  int processes_ = 0;
};

/// The error code of a failed answer, "" for a success or a plain-text
/// refusal.
inline std::string error_code(const Json& answer) {
  if (!answer.is_object() || answer.value("ok", true) || !answer["error"].is_object()) return "";
  return answer["error"].value("code", "");
}

}  // namespace morvane::e2e
