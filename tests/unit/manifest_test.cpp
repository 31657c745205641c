/*
 * Checks how a release manifest becomes a resolved release or is refused, how a file's download
 * URL is built from that release, and how the latest-release pointer and the minimum launcher
 * version are read. Most manifest cases take one valid JSON tree, let an edit vary or spoil it,
 * and serialise it, so that the parser and the later checks both run. Refusals are compared as
 * whole errors where the order of checks matters, or by code, prefix and a fragment where the JSON
 * reader chooses the words. Two tests also compare the captured log lines.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/release/manifest.hpp"
#include "foundation/json.hpp"
#include "foundation/semver.hpp"
#include "support/log_capture.hpp"

namespace morvane::updater {
namespace {

constexpr std::string_view kManifestUrl = "https://dist.example.com/production/manifest.json";
// The level follows the target with no space, as in "...manifest][INFO] manifest ok", so expected
// log lines are built by plain concatenation.
constexpr std::string_view kLogTarget = "[morvane_launcher_lib::updater::manifest]";

// 64 hexadecimal digits is the one length the digest check accepts; the refusal cases use 63 and
// 65.
const std::string kDigest(64, 'a');
// Written in capitals so that the acceptance test can observe the digest being lower-cased.
const std::string kUpperDigest = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

// Unwraps the result without looking for an error, so pass only text that is known to parse.
net::Url url(std::string_view text) { return net::Url::parse(text).value(); }

// The path doubles as the download URL. The size of 10 matters to the size test, which leaves
// exactly that much room below the 64-bit maximum.
Json file_entry(std::string_view path, std::string_view digest = kDigest) {
  return {{"path", path}, {"url", path}, {"size", 10}, {"sha256", digest}};
}

/// A manifest that passes every check; each case changes one thing.
Json valid_manifest() {
  // Cases edit these entries by position: files[0] is the executable and files[1] is "Data/a.pak",
  // whose name appears in many expected errors. The minimum of 0.0.3 is one this launcher
  // satisfies while 0.0.4 is refused, so a change of launcher version affects the cases built on
  // it.
  return {
      {"manifestVersion", 1},
      {"manifestId", "m-42"},
      {"gameVersion", "1.4.2"},
      {"channel", "live"},
      {"minimumLauncherVersion", "0.0.3"},
      {"launch", {{"executable", "bin/game.exe"}, {"workingDirectory", "bin"}, {"arguments", {"-fullscreen", ""}}}},
      {"files", {file_entry("bin/game.exe"), file_entry("Data/a.pak", kUpperDigest)}},
      {"delete", {"old/legacy.pak"}},
  };
}

using Edit = std::function<void(Json&)>;

// Each call edits a freshly built manifest, so one case cannot leak its changes into the next.
Json edited(const Edit& edit) {
  Json manifest = valid_manifest();
  edit(manifest);
  return manifest;
}

// Goes through serialised text instead of handing over the tree. Input that a tree cannot hold,
// such as a repeated member or a broken document, has to be passed to validate_manifest directly
// as raw text.
Result<std::shared_ptr<const ResolvedRelease>> validate(const Json& manifest,
                                                        std::string_view manifest_url = kManifestUrl) {
  return validate_manifest(manifest.dump(), url(manifest_url));
}

TEST(ValidateManifest, AcceptsAValidManifestAsPublishedWithLowerCasedDigests) {
  // Must exist before the call below, because the summary line is logged while the manifest is
  // being validated.
  testing::LogCapture log;
  auto release = validate(valid_manifest());
  // An assertion rather than an expectation: the lines below dereference the release, which must
  // not happen when it holds an error.
  ASSERT_TRUE(release.has_value()) << release.error().message();

  const GameManifest& manifest = (*release)->manifest;
  EXPECT_EQ(manifest.manifest_version, 1u);
  EXPECT_EQ(manifest.manifest_id, "m-42");
  EXPECT_EQ(manifest.game_version, "1.4.2");
  EXPECT_EQ(manifest.channel, "live");
  EXPECT_EQ(manifest.launch, (LaunchSpec{"bin/game.exe", "bin", {"-fullscreen", ""}}));
  ASSERT_EQ(manifest.files.size(), 2u);
  EXPECT_EQ(manifest.files[1].path, "Data/a.pak");
  EXPECT_EQ(manifest.files[1].url, "Data/a.pak");
  EXPECT_EQ(manifest.files[1].size, 10u);
  // Only the digest changes on the way in; the path and URL above keep their capital D.
  EXPECT_EQ(manifest.files[1].sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(manifest.files[1].compressed);
  EXPECT_EQ(manifest.delete_paths, std::vector<std::string>{"old/legacy.pak"});
  EXPECT_EQ((*release)->manifest_id, "m-42");
  // The valid manifest has no baseUrl, so the base is the folder of the manifest URL, ending in a
  // slash.
  EXPECT_EQ((*release)->base_url.text(), "https://dist.example.com/production/");

  // The whole list is compared, so an extra line, for example an unexpected warning about the
  // deletion, would fail here too.
  EXPECT_EQ(log.lines_with("manifest"),
            std::vector<std::string>{std::string(kLogTarget) +
                                     "[INFO] manifest ok: id=m-42 gameVersion=1.4.2 files=2 delete=1 "
                                     "base=https://dist.example.com/production/"});
}

TEST(ValidateManifest, TreatsAbsentAndNullOptionalMembersAlike) {
  const std::pair<std::string_view, Edit> cases[] = {
      {"optional members absent",
       [](Json& m) {
         for (auto key : {"channel", "baseUrl", "launch", "delete"}) m.erase(key);
         // The valid manifest leaves this member out, so setting it to false covers the explicit
         // form; the next case covers null.
         m["files"][0]["compressed"] = false;
       }},
      {"optional members null",
       [](Json& m) {
         for (auto key : {"channel", "baseUrl", "launch", "delete"}) m[key] = nullptr;
         m["files"][0]["compressed"] = nullptr;
       }},
      {"launch with only its executable",
       [](Json& m) {
         // Assigning the whole object also drops the working directory and arguments of the valid
         // manifest, which leaves both to their defaults.
         m["launch"] = {{"executable", "game"}};
       }},
      {"launch members null",
       [](Json& m) {
         m["launch"] = {{"executable", "game"}, {"workingDirectory", nullptr}, {"arguments", nullptr}};
       }},
      {"unknown members anywhere",
       [](Json& m) {
         // Unknown members are added at three levels, the top, a file entry and the launch object,
         // and must be ignored at each.
         m["extra"] = {{"a", 1}};
         m["files"][0]["mode"] = 493;
         m["launch"]["env"] = Json::array();
       }},
  };
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    auto release = validate(edited(edit));
    ASSERT_TRUE(release.has_value()) << release.error().message();
    const GameManifest& manifest = (*release)->manifest;
    EXPECT_FALSE(manifest.files[0].compressed);
    // The branches follow the cases. The first two have no launch object and check the other
    // optional members, the next two use the executable "game" and check the launch defaults, and
    // the last keeps "bin/game.exe" and so checks only that it is accepted and not compressed.
    if (manifest.launch) {
      if (manifest.launch->executable == "game") {
        // A missing working directory becomes ".", whereas an empty string given explicitly is
        // refused as an invalid path in the ordered test below.
        EXPECT_EQ(manifest.launch->working_directory, ".");
        EXPECT_TRUE(manifest.launch->arguments.empty());
      }
    } else {
      EXPECT_EQ(manifest.channel, "");
      EXPECT_EQ(manifest.base_url, "");
      EXPECT_TRUE(manifest.delete_paths.empty());
    }
  }
}

TEST(ValidateManifest, RefusesMalformedDocumentsNamingTheFault) {
  // The JSON reader's own wording is not pinned, only that it names the fault.
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "line 1"},
      {"{", "line 1"},
      {"[]", "expected an object"},
      {R"({"manifestVersion": 1} x)", "line 1"},
      {edited([](Json& m) { m.erase("files"); }).dump(), "`files`"},
      {edited([](Json& m) { m.erase("gameVersion"); }).dump(), "`gameVersion`"},
      {edited([](Json& m) { m["manifestId"] = nullptr; }).dump(), "`manifestId`"},
      {edited([](Json& m) { m["manifestVersion"] = "1"; }).dump(), "manifestVersion"},
      {edited([](Json& m) { m["manifestVersion"] = -1; }).dump(), "manifestVersion"},
      {edited([](Json& m) { m["manifestVersion"] = 1.5; }).dump(), "manifestVersion"},
      {R"({"manifestVersion": 18446744073709551616})", "manifestVersion"},
      {R"({"manifestVersion": 1, "manifestVersion": 1})", "manifestVersion"},
      {edited([](Json& m) {
         // As in file_entry, a brace list of name and value pairs builds an object, so this
         // replaces the array of files with a single object.
         m["files"] = {{"path", "a"}};
       }).dump(),
       "files"},
      {edited([](Json& m) { m["files"][1].erase("sha256"); }).dump(), "`sha256`"},
      {edited([](Json& m) { m["files"][1]["size"] = -3; }).dump(), "files[1].size"},
      {edited([](Json& m) { m["files"][0]["compressed"] = "no"; }).dump(), "compressed"},
      {edited([](Json& m) { m["files"][0]["path"] = 7; }).dump(), "path"},
      {edited([](Json& m) { m["launch"] = "bin/game.exe"; }).dump(), "launch"},
      {edited([](Json& m) {
         // The number sits at index 1, and the expected "arguments[1]" shows that positions in the
         // message count from zero.
         m["launch"]["arguments"] = {"-a", 1};
       }).dump(),
       "arguments[1]"},
      {edited([](Json& m) { m["delete"] = {nullptr}; }).dump(), "delete[0]"},
      {edited([](Json& m) { m["minimumLauncherVersion"] = 3; }).dump(), "minimumLauncherVersion"},
      {"{\"manifestId\": \"\xff\"}", "line 1"},
  };
  for (const auto& [text, mentioned] : cases) {
    // Shortened because the edited documents are whole manifests; an empty text is fine, since a
    // substring from position 0 is valid there.
    SCOPED_TRACE(text.substr(0, 120));
    auto release = validate_manifest(text, url(kManifestUrl));
    ASSERT_FALSE(release.has_value());
    EXPECT_EQ(release.error().code(), "invalid-manifest");
    // Later checks share the code "invalid-manifest", so this prefix is what shows that the
    // document was refused while being read.
    EXPECT_TRUE(release.error().detail().starts_with("malformed JSON: ")) << release.error().detail();
    EXPECT_NE(release.error().detail().find(mentioned), std::string::npos) << release.error().detail();
  }
}

// Entries with two or more faults fix the order in which checks run: manifestVersion before the
// minimum launcher version, that before manifestId, files before deletions, deletions before
// launch, and launch before baseUrl. Moving a check in the validator changes which error is
// reported and fails one of them.
TEST(ValidateManifest, RefusesWithTheFirstFailingCheckInOrder) {
  // The reasons are taken from the version parser and the URL resolver themselves, so rewording a
  // message there does not break this test, while losing the reason from the manifest error does.
  const std::string bad_version_reason = util::SemVer::parse("soon").error().detail();
  const std::string malformed_base_reason = url(kManifestUrl).resolve("https://[::1/").error().detail();
  struct Case {
    std::string_view name;
    Edit edit;
    LauncherError expected;
  };
  // An absent or null minimum counts as 1.0.0, which is above this launcher, so leaving it out
  // leads to a refusal and not to a pass. A manifestId made only of white space, here including
  // the ideographic space U+3000, is treated like an empty one.
  const Case cases[] = {
      {"manifestVersion 2", [](Json& m) { m["manifestVersion"] = 2; }, LauncherError::unsupported_manifest_version(2)},
      {"manifestVersion 0", [](Json& m) { m["manifestVersion"] = 0; }, LauncherError::unsupported_manifest_version(0)},
      {"version before everything",
       [](Json& m) {
         // Three faults at once: the missing minimum and the empty file list would each be refused
         // alone, yet only the version is reported.
         m["manifestVersion"] = 3;
         m.erase("minimumLauncherVersion");
         m["files"] = Json::array();
       },
       LauncherError::unsupported_manifest_version(3)},
      {"no minimum means 1.0.0", [](Json& m) { m.erase("minimumLauncherVersion"); },
       LauncherError::launcher_too_old("1.0.0")},
      {"null minimum means 1.0.0", [](Json& m) { m["minimumLauncherVersion"] = nullptr; },
       LauncherError::launcher_too_old("1.0.0")},
      {"minimum 0.0.4", [](Json& m) { m["minimumLauncherVersion"] = "0.0.4"; },
       LauncherError::launcher_too_old("0.0.4")},
      {"minimum not a version", [](Json& m) { m["minimumLauncherVersion"] = "soon"; },
       LauncherError::invalid_manifest("bad minimumLauncherVersion: " + bad_version_reason)},
      {"minimum before manifestId",
       [](Json& m) {
         m["minimumLauncherVersion"] = "2.0.0";
         m["manifestId"] = "";
       },
       LauncherError::launcher_too_old("2.0.0")},
      {"empty manifestId", [](Json& m) { m["manifestId"] = ""; },
       LauncherError::invalid_manifest("missing manifestId")},
      {"blank manifestId", [](Json& m) { m["manifestId"] = " \t\n\u3000"; },
       LauncherError::invalid_manifest("missing manifestId")},
      {"no files", [](Json& m) { m["files"] = Json::array(); }, LauncherError::invalid_manifest("no files listed")},
      {"unsafe file path", [](Json& m) { m["files"][1]["path"] = "../a.pak"; },
       LauncherError::invalid_path("../a.pak")},
      {"short digest", [](Json& m) { m["files"][1]["sha256"] = std::string(63, 'a'); },
       LauncherError::invalid_manifest("invalid sha256 for Data/a.pak")},
      {"long digest", [](Json& m) { m["files"][1]["sha256"] = std::string(65, 'a'); },
       LauncherError::invalid_manifest("invalid sha256 for Data/a.pak")},
      {"digest not hexadecimal", [](Json& m) { m["files"][1]["sha256"] = std::string(63, 'a') + "g"; },
       LauncherError::invalid_manifest("invalid sha256 for Data/a.pak")},
      {"empty url", [](Json& m) { m["files"][1]["url"] = ""; },
       LauncherError::invalid_manifest("missing url for Data/a.pak")},
      {"compressed", [](Json& m) { m["files"][1]["compressed"] = true; },
       LauncherError::invalid_manifest("Data/a.pak is marked compressed, which this launcher does not support")},
      {"same path in another case, naming the second", [](Json& m) { m["files"].push_back(file_entry("data/A.PAK")); },
       LauncherError::invalid_manifest("duplicate destination path data/A.PAK")},
      {"same path exactly", [](Json& m) { m["files"].push_back(file_entry("bin/game.exe")); },
       LauncherError::invalid_manifest("duplicate destination path bin/game.exe")},
      {"checks of one file in order: path before digest",
       [](Json& m) {
         // Path, digest, URL and compression are all wrong here. The next two cases each repair
         // the fault just reported, first the path and then the digest, so that the following
         // check in line becomes the one that speaks.
         m["files"][1] = {{"path", "a/"}, {"url", ""}, {"size", 1}, {"sha256", "x"}, {"compressed", true}};
       },
       LauncherError::invalid_path("a/")},
      {"checks of one file in order: digest before url",
       [](Json& m) {
         m["files"][1] = {{"path", "a"}, {"url", ""}, {"size", 1}, {"sha256", "x"}, {"compressed", true}};
       },
       LauncherError::invalid_manifest("invalid sha256 for a")},
      {"checks of one file in order: url before compressed",
       [](Json& m) {
         m["files"][1] = {{"path", "a"}, {"url", ""}, {"size", 1}, {"sha256", kDigest}, {"compressed", true}};
       },
       LauncherError::invalid_manifest("missing url for a")},
      {"checks of one file in order: compressed before duplicate",
       [](Json& m) {
         // Lower-cased, this path equals files[0], so the entry is a duplicate as well as
         // compressed; its digest and URL are valid and cannot hide either fault.
         m["files"][1] = {
             {"path", "BIN/game.exe"}, {"url", "u"}, {"size", 1}, {"sha256", kDigest}, {"compressed", true}};
       },
       LauncherError::invalid_manifest("BIN/game.exe is marked compressed, which this launcher does not support")},
      {"files in manifest order",
       [](Json& m) {
         // The first file fails a late check and the second an early one. The expected error
         // belongs to the first, so all checks of one file finish before the next file is looked
         // at.
         m["files"][0]["url"] = "";
         m["files"][1]["path"] = "C:/a.pak";
       },
       LauncherError::invalid_manifest("missing url for bin/game.exe")},
      {"unsafe delete path",
       [](Json& m) {
         // The first deletion is acceptable, which shows that the error names the offending entry
         // and that checking goes past the start of the list.
         m["delete"] = {"old/a.pak", "old\\b.pak"};
       },
       LauncherError::invalid_path("old\\b.pak")},
      {"files before deletions",
       [](Json& m) {
         m["delete"] = {"/etc"};
         m["files"][1]["compressed"] = true;
       },
       LauncherError::invalid_manifest("Data/a.pak is marked compressed, which this launcher does not support")},
      {"unsafe executable", [](Json& m) { m["launch"]["executable"] = "C:/game.exe"; },
       LauncherError::invalid_path("C:/game.exe")},
      {"working directory ./bin", [](Json& m) { m["launch"]["workingDirectory"] = "./bin"; },
       LauncherError::invalid_path("./bin")},
      {"working directory empty", [](Json& m) { m["launch"]["workingDirectory"] = ""; },
       LauncherError::invalid_path("")},
      {"deletions before launch",
       [](Json& m) {
         m["launch"]["executable"] = "..";
         m["delete"] = {"a//b"};
       },
       LauncherError::invalid_path("a//b")},
      {"baseUrl plain http to a public host", [](Json& m) { m["baseUrl"] = "http://cdn.example.com/files"; },
       LauncherError::insecure_url("http://cdn.example.com/files/")},
      {"baseUrl of another scheme", [](Json& m) { m["baseUrl"] = "ftp://cdn.example.com/files/"; },
       LauncherError::insecure_url("ftp://cdn.example.com/files/")},
      {"baseUrl that does not resolve", [](Json& m) { m["baseUrl"] = "https://[::1/"; },
       LauncherError::invalid_manifest("bad baseUrl https://[::1/: " + malformed_base_reason)},
      {"launch before baseUrl",
       [](Json& m) {
         m["baseUrl"] = "http://cdn.example.com/";
         // A trailing slash alone makes a path invalid, as with "a/" above.
         m["launch"]["workingDirectory"] = "bin/";
       },
       LauncherError::invalid_path("bin/")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto release = validate(edited(c.edit));
    ASSERT_FALSE(release.has_value());
    EXPECT_EQ(release.error(), c.expected) << release.error().message();
  }
}

// Combines every listed path with each of the four places, so a place that skipped the shared path
// rule would show up. The list covers climbing out with "..", absolute and drive paths,
// backslashes, Windows device names in any case and with an extension, control and reserved
// characters, trailing dots or spaces, and the ".launcher" folder in any case.
TEST(ValidateManifest, RefusesHostilePathsInEveryPlaceAPathIsTaken) {
  // clang-format off
  const std::string_view hostile[] = {
      "..", "../../etc/passwd", "data/../../x", "/etc/passwd", "//server/share/x", "C:/Windows/system32/x.dll",
      "c:x", "bin\\game.exe", "..\\x", "CON", "aux.txt", "data/nul", "COM1.pak", "LPT9",
      "a\tb", "a\nb", "a\x1b[2Jb", "evil\x7f", "a\"b", "a|b", "x.", "x ", "data:stream",
      ".launcher/installed.json", ".Launcher/applying", ".launcher/backup/bin/game.exe",
  };
  // clang-format on
  const std::pair<std::string_view, std::function<void(Json&, std::string_view)>> places[] = {
      {"file path", [](Json& m, std::string_view p) { m["files"][1]["path"] = p; }},
      {"delete entry", [](Json& m, std::string_view p) { m["delete"].push_back(p); }},
      {"executable", [](Json& m, std::string_view p) { m["launch"]["executable"] = p; }},
      {"working directory", [](Json& m, std::string_view p) { m["launch"]["workingDirectory"] = p; }},
  };
  for (const auto& [place, put] : places) {
    for (std::string_view path : hostile) {
      // Printing through gtest escapes control characters, so the tab, newline and escape sequence
      // in the list show up readably in a failure message.
      SCOPED_TRACE(std::string(place) + ": " + ::testing::PrintToString(std::string(path)));
      Json manifest = valid_manifest();
      put(manifest, path);
      auto release = validate(manifest);
      ASSERT_FALSE(release.has_value());
      // The error must carry the path exactly as given, without trimming, so "x " keeps its space.
      EXPECT_EQ(release.error(), LauncherError::invalid_path(std::string(path)));
    }
  }
}

TEST(ValidateManifest, RefusesSizesWhoseTotalDoesNotFitIn64Bits) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Both sums would look harmless if they wrapped: 2^63 + 2^63 is 2^64 and wraps to 0, and the
  // maximum plus 2 wraps to 1. The error names the second file because the running total passes
  // the limit there.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{std::uint64_t{1} << 63, std::uint64_t{1} << 63}, {kMax, 2}};
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(std::to_string(first) + " + " + std::to_string(second));
    Json manifest = valid_manifest();
    manifest["files"][0]["size"] = first;
    manifest["files"][1]["size"] = second;
    auto release = validate(manifest);
    ASSERT_FALSE(release.has_value());
    EXPECT_EQ(release.error().code(), "invalid-manifest");
    EXPECT_NE(release.error().detail().find("add up to more than 2^64 bytes (at Data/a.pak)"), std::string::npos)
        << release.error().detail();
  }
  Json fits = valid_manifest();
  // The other file adds its 10 bytes, so the total is exactly 2^64 - 1 and must still pass; a
  // check that is off by one fails here.
  fits["files"][0]["size"] = kMax - 10;
  EXPECT_TRUE(validate(fits).has_value()) << "the largest total that fits is accepted";
}

TEST(ValidateManifest, ComparesPathsUnderTheFullUnicodeLowerCaseMapping) {
  struct Case {
    std::string_view first, second;
    bool duplicate;
  };
  // Two paths clash when their full lower-case forms are equal. "ΣΑΣ" lowers to "σας", with a
  // final sigma, so it clashes with that spelling but not with "σασ". "STRASSE" lowers to
  // "strasse", which differs from "straße" because ß stays as it is.
  const Case cases[] = {
      {"Data/a.pak", "DATA/A.PAK", true},
      {"Ä.pak", "ä.pak", true},
      {"ФАЙЛ.txt", "файл.txt", true},
      {"Straße.pak", "STRAßE.pak", true},
      {"ẞ.pak", "ß.pak", true},             // capital sharp s
      {"\xe2\x84\xaa.pak", "k.pak", true},  // KELVIN SIGN
      {"İ.pak", "i\xcc\x87.pak", true},     // İ lowers to i and a combining dot
      {"data/ΣΑΣ", "data/σας", true},       // final sigma at the end of a name
      {"data/ΣΑΣ", "data/σασ", false},
      {"STRASSE.pak", "straße.pak", false},  // lower-casing is not case folding
      {"İ.pak", "i.pak", false},             // no Turkish rules in the root locale
      {"ä.pak", "a\xcc\x88.pak", false},     // no normalisation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + std::string(c.second));
    auto release = validate(edited([&](Json& m) {
      // Replaces both valid entries, so the pair under test makes up the whole file list and a
      // duplicate can come from nowhere else.
      m["files"] = {file_entry(c.first), file_entry(c.second)};
      m["launch"] = nullptr;
    }));
    if (c.duplicate) {
      ASSERT_FALSE(release.has_value());
      // The second path is reported, as written in the manifest and not in its lower-cased form.
      EXPECT_EQ(release.error(),
                LauncherError::invalid_manifest("duplicate destination path " + std::string(c.second)));
    } else {
      EXPECT_TRUE(release.has_value()) << release.error().message();
    }
  }
}

TEST(ValidateManifest, DropsDeletionsOfListedFilesWithAWarningAndKeepsTheRestAsWritten) {
  testing::LogCapture log;
  auto release = validate(edited([](Json& m) {
    m["files"].push_back(file_entry("Textures/Ä.dds"));
    // Entries two and four name listed files in another case and are dropped. The other three stay
    // in order, including the exact repeat and the spelling that differs only in case, since
    // deletions are not compared with one another.
    m["delete"] = {"old/x.pak", "DATA/A.PAK", "Old/X.pak", "textures/ä.DDS", "old/x.pak"};
  }));
  ASSERT_TRUE(release.has_value()) << release.error().message();
  EXPECT_EQ((*release)->manifest.delete_paths, (std::vector<std::string>{"old/x.pak", "Old/X.pak", "old/x.pak"}));
  const std::string prefix = std::string(kLogTarget);
  // Warnings come in the order of the deletions and before the summary, and the summary counts
  // what is left: five deletions minus two dropped gives delete=3.
  EXPECT_EQ(log.lines_with("manifest"),
            (std::vector<std::string>{
                prefix + "[WARN] manifest lists DATA/A.PAK both as a file and for deletion; keeping the file",
                prefix + "[WARN] manifest lists textures/ä.DDS both as a file and for deletion; keeping the file",
                prefix + "[INFO] manifest ok: id=m-42 gameVersion=1.4.2 files=3 delete=3 "
                         "base=https://dist.example.com/production/",
            }));
}

// The base needs its closing slash because relative resolution replaces the last segment: against
// ".../production/files", "a.pak" would give ".../production/a.pak", but against
// ".../production/files/" it lands inside the folder.
TEST(ValidateManifest, ResolvesTheBaseUrlAgainstTheManifestUrlAsAFolder) {
  struct Case {
    std::string_view manifest_url, base_url, expected;
  };
  const Case cases[] = {
      {kManifestUrl, "", "https://dist.example.com/production/"},
      {kManifestUrl, "files", "https://dist.example.com/production/files/"},
      {kManifestUrl, "files/", "https://dist.example.com/production/files/"},
      {kManifestUrl, "./", "https://dist.example.com/production/"},
      {kManifestUrl, "../shared", "https://dist.example.com/shared/"},
      {kManifestUrl, "/cdn/v2", "https://dist.example.com/cdn/v2/"},
      {kManifestUrl, "https://cdn.example.net/game", "https://cdn.example.net/game/"},
      {kManifestUrl, "https://cdn.example.net", "https://cdn.example.net/"},
      {kManifestUrl, "//cdn.example.net/x", "https://cdn.example.net/x/"},
      {kManifestUrl, "http://127.0.0.1:8080/f", "http://127.0.0.1:8080/f/"},
      {kManifestUrl, "http://localhost/f/", "http://localhost/f/"},
      // The "/" goes at the end of the path, not after the query.
      {kManifestUrl, "files?sig=abc", "https://dist.example.com/production/files/?sig=abc"},
      {kManifestUrl, "files#part", "https://dist.example.com/production/files/#part"},
      {"https://dist.example.com/production/manifest.json?v=3", "", "https://dist.example.com/production/"},
      {"https://dist.example.com/manifest.json", "", "https://dist.example.com/"},
      {"http://192.168.1.10:8000/m/manifest.json", "", "http://192.168.1.10:8000/m/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.manifest_url) + " + " + std::string(c.base_url));
    auto release = validate(edited([&](Json& m) { m["baseUrl"] = c.base_url; }), c.manifest_url);
    ASSERT_TRUE(release.has_value()) << release.error().message();
    EXPECT_EQ((*release)->base_url.text(), c.expected);
    // The manifest keeps the member as published; only the release's own base_url holds the
    // resolved form.
    EXPECT_EQ((*release)->manifest.base_url, c.base_url);
  }
}

TEST(FileDownloadUrl, ResolvesTheFileUrlBelowTheBaseAndAppliesTheSecureRule) {
  struct Case {
    std::string_view base_url, file_url;
    // Holds either the resolved URL text or the error to expect, so successes and refusals share
    // one table.
    Result<std::string> expected;
  };
  const std::string bad_reason = url(kManifestUrl).resolve("https://[::1/a.pak").error().detail();
  // A file URL is resolved like any reference, so "../up.pak" and "/root.pak" may leave the base
  // folder and an absolute URL may name another host. The secure rule is applied to the outcome,
  // which is why plain http to a public mirror is refused. The query of the base is dropped.
  const Case cases[] = {
      {"", "data/a.pak", "https://dist.example.com/production/data/a.pak"},
      {"files", "data/a.pak", "https://dist.example.com/production/files/data/a.pak"},
      {"files", "../up.pak", "https://dist.example.com/production/up.pak"},
      {"files", "/root.pak", "https://dist.example.com/root.pak"},
      {"files", "data/a%20b.pak", "https://dist.example.com/production/files/data/a%20b.pak"},
      {"files?sig=abc", "a.pak", "https://dist.example.com/production/files/a.pak"},
      {"files", "https://mirror.example.org/a.pak", "https://mirror.example.org/a.pak"},
      {"files", "http://mirror.example.org/a.pak",
       std::unexpected(LauncherError::insecure_url("http://mirror.example.org/a.pak"))},
      {"files", "file:///etc/passwd", std::unexpected(LauncherError::insecure_url("file:///etc/passwd"))},
      {"files", "https://[::1/a.pak",
       std::unexpected(LauncherError::invalid_manifest("bad url for data/x.pak: " + bad_reason))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base_url) + " + " + std::string(c.file_url));
    auto release = validate(edited([&](Json& m) { m["baseUrl"] = c.base_url; }));
    ASSERT_TRUE(release.has_value()) << release.error().message();
    // Built by hand instead of taken from the release, so the URL reaches file_download_url
    // without passing manifest validation first. The path serves only to name the file in the
    // error for a URL that does not resolve.
    ManifestFile file;
    file.path = "data/x.pak";
    file.url = c.file_url;
    auto resolved = file_download_url(**release, file);
    if (c.expected) {
      ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
      EXPECT_EQ(resolved->text(), *c.expected);
    } else {
      ASSERT_FALSE(resolved.has_value()) << resolved->text();
      EXPECT_EQ(resolved.error(), c.expected.error());
    }
  }
}

TEST(CheckMinimumLauncherVersion, ComparesTheTrimmedVersionWithThisLauncher) {
  // Numbers are compared before pre-release tags: 0.0.3-rc.1 ranks below 0.0.3 and passes, while
  // 0.1.0-alpha is already above it and is refused. A refusal carries the trimmed text, so " 1.0.0
  // " is reported as "1.0.0".
  const std::pair<std::string_view, Result<void>> cases[] = {
      {"0.0.3", {}},
      {" 0.0.3 ", {}},
      {"\t0.0.3\n", {}},
      {"0.0.2", {}},
      {"0.0.3-rc.1", {}},
      {"0.0.0", {}},
      {"0.0.4", std::unexpected(LauncherError::launcher_too_old("0.0.4"))},
      {" 1.0.0 ", std::unexpected(LauncherError::launcher_too_old("1.0.0"))},
      {"0.1.0-alpha", std::unexpected(LauncherError::launcher_too_old("0.1.0-alpha"))},
      // Build metadata breaks the tie: a version with it ranks above one without.
      {"0.0.3+build.7", std::unexpected(LauncherError::launcher_too_old("0.0.3+build.7"))},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    EXPECT_EQ(check_minimum_launcher_version(text), expected);
  }
}

TEST(CheckMinimumLauncherVersion, RefusesTextThatIsNoVersionWithTheParsersReason) {
  // Blank text is an error here, unlike an absent or null member in a manifest, which stands for
  // 1.0.0. The rest break the format: a "v" prefix, two or four numbers, and a leading zero.
  const std::string_view cases[] = {"word", "", "   ", "v0.0.3", "0.0", "0.0.3.1", "01.0.0"};
  for (std::string_view text : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    auto checked = check_minimum_launcher_version(text);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().code(), "invalid-manifest");
    EXPECT_TRUE(checked.error().detail().starts_with("bad minimumLauncherVersion: ")) << checked.error().detail();
    // Requires something after the prefix, so the parser's reason cannot be lost, without fixing
    // its wording.
    EXPECT_GT(checked.error().detail().size(), std::string_view("bad minimumLauncherVersion: ").size());
  }
}

TEST(ParseLatestInfo, ReadsEveryMemberAndTreatsNullAsAbsent) {
  struct Case {
    std::string_view text;
    LatestInfo expected;
  };
  // The expected values are filled in by position: id, version, URL, digest, minimum, sequence,
  // expiry, channel. Reordering the fields of LatestInfo would shift them. The digest stays in
  // capitals and is not checked for length, and an empty manifestId is accepted, although
  // validate_manifest refuses one.
  const Case cases[] = {
      {R"({"manifestId": "m-42", "version": "1.4.2", "manifestUrl": "https://cdn.example.net/m.json",
           "manifestSha256": "ABCDEF", "minimumLauncherVersion": "0.0.3", "other": [1, 2],
           "sequence": 7, "expires": "2027-01-14T12:00:00Z"})",
       {"m-42", "1.4.2", "https://cdn.example.net/m.json", "ABCDEF", "0.0.3", 7, "2027-01-14T12:00:00Z", {}}},
      {R"({"manifestId": "m-42"})", {"m-42", {}, {}, {}, {}, {}, {}, {}}},
      {"{\"manifestId\": \"\", \"version\": null, \"manifestUrl\": null, \"manifestSha256\": null,"
       " \"minimumLauncherVersion\": null, \"sequence\": null, \"expires\": null}\n\t ",
       {"", {}, {}, {}, {}, {}, {}, {}}},
      // Launchers that check no signature ignore both members, whatever
      // they hold; a signed pointer without usable ones is refused later.
      {R"({"manifestId": "m", "sequence": "7", "expires": 20270114})", {"m", {}, {}, {}, {}, {}, {}, {}}},
      {R"({"manifestId": "m", "sequence": 0})", {"m", {}, {}, {}, {}, {}, {}, {}}},
      {R"({"manifestId": "m", "sequence": -3})", {"m", {}, {}, {}, {}, {}, {}, {}}},
      {R"({"manifestId": "m", "sequence": 2.5})", {"m", {}, {}, {}, {}, {}, {}, {}}},
      {R"({"manifestId": "m", "channel": "beta"})", {"m", {}, {}, {}, {}, {}, {}, "beta"}},
      {R"({"manifestId": "m", "channel": 7})", {"m", {}, {}, {}, {}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto info = parse_latest_info(c.text);
    ASSERT_TRUE(info.has_value()) << info.error().message();
    // Compared member by member, so a failure shows which one differs.
    EXPECT_EQ(info->manifest_id, c.expected.manifest_id);
    EXPECT_EQ(info->version, c.expected.version);
    EXPECT_EQ(info->manifest_url, c.expected.manifest_url);
    EXPECT_EQ(info->manifest_sha256, c.expected.manifest_sha256);
    EXPECT_EQ(info->minimum_launcher_version, c.expected.minimum_launcher_version);
    EXPECT_EQ(info->sequence, c.expected.sequence);
    EXPECT_EQ(info->expires, c.expected.expires);
    EXPECT_EQ(info->channel, c.expected.channel);
  }
}

TEST(ParseLatestInfo, RefusesInvalidDocumentsNamingTheFault) {
  // Only manifestId is required. A version of the wrong type refuses the document, whereas a
  // sequence, expiry or channel of the wrong type merely counts as absent in the test above.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "line 1"},
      {"not json", "line 1"},
      {"[]", "expected an object"},
      {"{}", "`manifestId`"},
      {R"({"manifestId": null})", "`manifestId`"},
      {R"({"manifestId": 42})", "manifestId"},
      {R"({"manifestId": "a", "version": 3})", "version"},
      {R"({"manifestId": "a", "manifestId": "b"})", "manifestId"},
      {R"({"manifestId": "a"} {})", "line 1"},
  };
  for (const auto& [text, mentioned] : cases) {
    SCOPED_TRACE(text);
    auto info = parse_latest_info(text);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().code(), "invalid-manifest");
    // The code is the same as for a bad manifest; the prefix tells which of the two documents was
    // at fault.
    EXPECT_TRUE(info.error().detail().starts_with("latest.json: ")) << info.error().detail();
    EXPECT_NE(info.error().detail().find(mentioned), std::string::npos) << info.error().detail();
  }
}

}  // namespace
}  // namespace morvane::updater
