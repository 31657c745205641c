/*
 * Checks how launcher endpoints are resolved from three layers: built-in defaults, a local JSON
 * file and environment variables. Each test describes its layers in an Inputs value and passes it
 * to the fixture's resolve(), which writes the file into a temporary folder and answers variable
 * lookups from a map. The resulting configuration is then compared field by field, and in places
 * through its printed report and the JSON made from it. Tables of cases cover precedence,
 * switching endpoints off and the separation of the two programs, while the last tests cover files
 * that have to be ignored.
 */
#include <gtest/gtest.h>

#include <map>

#include "launcher/config.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace morvane::config {
namespace {

// The expected defaults are spelled out here instead of being read from the configuration code, so
// changing a built-in address fails these tests until both places agree.
const std::string kManifest = "https://dist.brenikmorvane.com/production/manifest.json";
const std::string kLatest = "https://dist.brenikmorvane.com/production/latest.json";
const std::string kNews = "https://www.brenikmorvane.com/launcher_news.php";
const std::string kStatus = "https://dist.brenikmorvane.com/launcher/status.json";
const std::string kLauncher = "https://dist.brenikmorvane.com/launcher/latest.json";
const std::string kWebsite = "https://www.brenikmorvane.com/";

// One combination of layers. A variable missing from env is unset, which differs from one present
// with blank text; a local_file of nullopt means no file exists. The transparent std::less<> lets
// the lookup search by string_view without building a string.
struct Inputs {
  std::map<std::string, std::string, std::less<>> env;
  std::optional<std::string> local_file;
};

class EndpointResolution : public ::testing::Test {
 protected:
  // A path is passed in both branches. Without a file it points into a folder that is not created
  // here, so the missing-file route is exercised, and a file written by an earlier call in the
  // same test is not picked up. The program defaults to Window, so only tests about the command
  // line need to name one.
  EndpointConfig resolve(const Inputs& inputs, Program program = Program::Window) {
    std::optional<std::filesystem::path> path;
    if (inputs.local_file) {
      path = dir_.path() / "launcher.local.json";
      testing::write_file(*path, *inputs.local_file);
    } else {
      path = dir_.path() / "absent" / "launcher.local.json";
    }
    return resolve_endpoints(
        [&](std::string_view name) -> std::optional<std::string> {
          auto found = inputs.env.find(name);
          // Unset must stay distinct from blank: a blank value is returned as it is, and the
          // resolver decides per endpoint whether that means fall back or switch off.
          if (found == inputs.env.end()) return std::nullopt;
          return found->second;
        },
        path, testing::system_files(), program);
  }

  // GoogleTest builds a new fixture for each test, so files don't leak between tests, but all
  // cases of one table share this folder.
  testing::TempDir dir_;
};

TEST_F(EndpointResolution, DefaultsWithoutFileOrVariables) {
  auto config = resolve({});
  EXPECT_EQ(config.manifest_url, kManifest);
  EXPECT_EQ(config.latest_url, kLatest);
  EXPECT_EQ(config.news_url, kNews);
  EXPECT_EQ(config.status_url, kStatus);
  EXPECT_EQ(config.launcher_update_url, kLauncher);
  EXPECT_EQ(config.website_url, kWebsite);
  EXPECT_EQ(config.source, "built-in defaults");
  EXPECT_EQ(endpoint_report(config), "endpoints (built-in defaults): latest=" + kLatest + " manifest=" + kManifest +
                                         " news=" + kNews + " status=" + kStatus + " launcher=" + kLauncher);
  // Compares the serialized text, so member order and the version number are fixed here too; a
  // version bump has to change this line.
  EXPECT_EQ(launcher_config(config).dump(),
            R"({"launcherVersion":"0.0.3","websiteUrl":")" + kWebsite + R"(","selfUpdateEnabled":true})");
}

TEST_F(EndpointResolution, OverrideRules) {
  // Only latest and launcher are optional, because those two can be switched off, shown as
  // nullopt. The source label turns to "overrides" when another endpoint changes, including a
  // pointer set to OFF, but not for the launcher address. Overriding the manifest alone gives
  // nullopt for latest, not kLatest. In the trimming case the file holds the JSON escape for a
  // no-break space, so that character must be stripped along with plain spaces and tabs.
  const struct {
    const char* name;
    Inputs inputs;
    std::optional<std::string> latest;
    std::string manifest;
    std::string news;
    std::string status;
    std::optional<std::string> launcher;
    std::string_view source;
  } cases[] = {
      {"blank news variable falls back to the file",
       {{{"MORVANE_NEWS_URL", " \t "}}, R"({"newsUrl": "https://n.example/feed"})"},
       kLatest, kManifest, "https://n.example/feed", kStatus, kLauncher, "overrides"},
      {"blank news variable alone changes nothing", {{{"MORVANE_NEWS_URL", "  "}}, {}},
       kLatest, kManifest, kNews, kStatus, kLauncher, "built-in defaults"},
      {"blank launcher variable switches self-update off and hides the file's value",
       {{{"MORVANE_LAUNCHER_UPDATE_URL", "  "}}, R"({"launcherUpdateUrl": "https://l.example/"})"},
       kLatest, kManifest, kNews, kStatus, std::nullopt, "built-in defaults"},
      {"empty launcher value in the file switches self-update off", {{}, R"({"launcherUpdateUrl": ""})"},
       kLatest, kManifest, kNews, kStatus, std::nullopt, "built-in defaults"},
      {"launcher OFF in any case", {{{"MORVANE_LAUNCHER_UPDATE_URL", "oFf"}}, {}},
       kLatest, kManifest, kNews, kStatus, std::nullopt, "built-in defaults"},
      {"manifest alone switches the release pointer off", {{}, R"({"manifestUrl": "http://127.0.0.1/m.json"})"},
       std::nullopt, "http://127.0.0.1/m.json", kNews, kStatus, kLauncher, "overrides"},
      {"manifest and pointer overridden together stay on",
       {{{"MORVANE_LATEST_URL", "https://x.example/l.json"}}, R"({"manifestUrl": "https://x.example/m.json"})"},
       "https://x.example/l.json", "https://x.example/m.json", kNews, kStatus, kLauncher, "overrides"},
      {"pointer OFF", {{}, R"({"latestUrl": "OFF"})"},
       std::nullopt, kManifest, kNews, kStatus, kLauncher, "overrides"},
      {"variable beats the file", {{{"MORVANE_STATUS_URL", "https://env.example/s"}}, R"({"statusUrl": "https://file.example/s"})"},
       kLatest, kManifest, kNews, "https://env.example/s", kLauncher, "overrides"},
      {"local values are trimmed", {{}, "{\"statusUrl\": \" \\u00a0https://file.example/s\\t \"}"},
       kLatest, kManifest, kNews, "https://file.example/s", kLauncher, "overrides"},
      {"null and unknown members have no effect", {{}, R"({"websiteUrl": null, "colour": 3})"},
       kLatest, kManifest, kNews, kStatus, kLauncher, "built-in defaults"},
      {"a launcher override never changes the label", {{{"MORVANE_LAUNCHER_UPDATE_URL", "https://l.example/"}}, {}},
       kLatest, kManifest, kNews, kStatus, "https://l.example/", "built-in defaults"},
  };
  for (const auto& c : cases) {
    // Adds the case name to any failure below, since the line number is the same for every row.
    SCOPED_TRACE(c.name);
    auto config = resolve(c.inputs);
    EXPECT_EQ(config.latest_url, c.latest);
    EXPECT_EQ(config.manifest_url, c.manifest);
    EXPECT_EQ(config.news_url, c.news);
    EXPECT_EQ(config.status_url, c.status);
    EXPECT_EQ(config.launcher_update_url, c.launcher);
    EXPECT_EQ(config.source, c.source);
  }
}

// The window and the command line each update only themselves: the
// descriptor of one never reaches the other, and the command line has none
// unless one is configured for it.
TEST_F(EndpointResolution, EachProgramReadsOnlyItsOwnLauncherDescriptor) {
  const std::string window_file = R"({"launcherUpdateUrl": "https://w.example/l.json"})";
  // Carries both keys with different addresses, so reading the wrong one shows up as a wrong value
  // and not merely as a missing one.
  const std::string both_files =
      R"({"launcherUpdateUrl": "https://w.example/l.json", "cliUpdateUrl": "https://c.example/l.json"})";
  const struct {
    const char* name;
    Inputs inputs;
    Program program;
    std::optional<std::string> launcher;
  } cases[] = {
      {"command line: off by default", {}, Program::CommandLine, std::nullopt},
      {"command line ignores the window's variable",
       {{{"MORVANE_LAUNCHER_UPDATE_URL", "https://w.example/l.json"}}, {}}, Program::CommandLine, std::nullopt},
      {"command line ignores the window's key", {{}, window_file}, Program::CommandLine, std::nullopt},
      {"command line reads its own key", {{}, both_files}, Program::CommandLine, "https://c.example/l.json"},
      {"command line reads its own variable first",
       {{{"MORVANE_CLI_UPDATE_URL", "https://e.example/l.json"}}, both_files}, Program::CommandLine,
       "https://e.example/l.json"},
      {"window ignores the command line's key", {{}, both_files}, Program::Window, "https://w.example/l.json"},
      {"window ignores the command line's variable", {{{"MORVANE_CLI_UPDATE_URL", "https://e.example/l.json"}}, {}},
       Program::Window, self_update_built() ? std::optional<std::string>(kLauncher) : std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A build without self-update must yield no address whatever is configured, so the expected
    // column counts only when self_update_built() is true.
    EXPECT_EQ(resolve(c.inputs, c.program).launcher_update_url, self_update_built() ? c.launcher : std::nullopt);
  }
}

TEST_F(EndpointResolution, ReleaseKeysComeFromTheLocalFileAfterTheBuiltInOnes) {
  EXPECT_EQ(resolve({}).release_keys, built_in_release_keys());
  auto config = resolve({{}, R"({"releaseKeys": ["RWQkey-one", "RWQkey-two"]})"});
  EXPECT_EQ(config.release_keys, (std::vector<std::string>{"RWQkey-one", "RWQkey-two"}));
  EXPECT_EQ(config.source, "built-in defaults") << "keys redirect no endpoint";
  // Anything but a list of texts makes the file invalid, like any other
  // member of the wrong type.
  EXPECT_TRUE(resolve({{}, R"({"releaseKeys": "RWQkey-one"})"}).release_keys.empty());
  // One wrong element is enough to reject the file. An ignored file leaves the built-in keys, so
  // expecting an empty list also relies on built_in_release_keys() being empty.
  EXPECT_TRUE(resolve({{}, R"({"releaseKeys": [1]})"}).release_keys.empty());
}

TEST_F(EndpointResolution, ReportShowsSwitchedOffEndpoints) {
  // Nothing here names the release pointer: it is reported as (off) because the manifest is
  // overridden alone. Endpoints that are off stay in the report instead of being left out.
  auto config = resolve({{{"MORVANE_LAUNCHER_UPDATE_URL", ""}}, R"({"manifestUrl": "https://m.example/m.json"})"});
  EXPECT_EQ(endpoint_report(config), "endpoints (overrides): latest=(off) manifest=https://m.example/m.json news=" +
                                         kNews + " status=" + kStatus + " launcher=(off)");
  EXPECT_EQ(launcher_config(config)["selfUpdateEnabled"], false);
}

// Each text begins with a valid manifestUrl, so a resolver that applied members as it read them
// would be caught. Columns count from 1 and mark where reading stopped: 50 is the digit 5 itself,
// 67 is the closing quote of the second "statusUrl", and 41 is the "a" of "trailing", where the
// parser gives up on the literal "true".
TEST_F(EndpointResolution, InvalidLocalFileIsIgnoredWholeWithOneLineOnStandardError) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"manifestUrl": "https://m.example/", "newsUrl": 5})",
       "newsUrl: invalid type: integer `5`, expected a string at line 1, column 50"},
      {R"({"manifestUrl": "https://m.example/", "statusUrl": "a", "statusUrl": "b"})",
       "duplicate key \"statusUrl\" at line 1, column 67"},
      {R"({"manifestUrl": "https://m.example/"} trailing)",
       "parse error at line 1, column 41: syntax error while parsing value - invalid literal; last read: "
       "'\"https://m.example/\"} tra'; "
       "expected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ::testing::internal::CaptureStderr();
    auto config = resolve({{{"MORVANE_STATUS_URL", "https://env.example/s"}}, c.text});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(config.manifest_url, kManifest) << "no member of an invalid file applies";
    EXPECT_EQ(config.status_url, "https://env.example/s") << "variables still apply";
    // Exact equality, with the path and a single newline, also proves that nothing else was
    // printed.
    EXPECT_EQ(err, "ignoring " + (dir_.path() / "launcher.local.json").string() + ": " + c.error + "\n");
  }
}

TEST_F(EndpointResolution, UnreadableOrNonUtf8FileIsIgnoredSilently) {
  ::testing::internal::CaptureStderr();
  // The byte 0xff can't occur in UTF-8. Unlike the malformed JSON above, this drops the file
  // without a message, so the captured text must be empty.
  auto config = resolve({{}, "{\"newsUrl\": \"https://n.example/\xff\"}"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(config.news_url, kNews);
  EXPECT_EQ(config.source, "built-in defaults");
}

}  // namespace
}  // namespace morvane::config
