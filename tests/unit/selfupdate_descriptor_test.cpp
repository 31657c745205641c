/*
 * Feeds launcher descriptor texts through parsing and then vetting against the running version,
 * and checks which of three results comes out: an accepted release, no update, or an error with
 * its code and message. One helper assembles the JSON as plain text so that a test can place
 * ill-typed or surplus parts in it, and another chains the two stages the way a check does. The
 * tables lean on the running version being 0.0.3, which is the boundary between an update and
 * none. No download takes place; digests and sizes are compared only as values of the descriptor.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "launcher/selfupdate/check.hpp"
#include "launcher/selfupdate/launcher_release.hpp"

namespace morvane::selfupdate {
namespace {

// Sixty-four lower-case hex digits. The tests need only the form of a SHA-256 digest, so nothing
// here is hashed to obtain it.
constexpr std::string_view kDigest = "3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b";
// The same digits as kDigest with the letters in upper case. The two must stay in step, because
// one is expected to turn into the other.
constexpr std::string_view kUpperDigest = "3A7BD3E2360A3D29EEA436FCFB7E44C735D117C42D1C1835420B6B9942DD4F1B";

/// A descriptor body with every member given; `extra` is spliced in
/// verbatim before the closing brace.
std::string descriptor(std::string_view version, std::string_view url = "https://dist.example.com/launcher.exe",
                       std::string_view size = "1024", std::string_view sha256 = kDigest, std::string_view extra = "") {
  // The size goes in without quotes, so the caller picks its JSON type: 1024 is a number, while
  // "\"1024\"" becomes a string. The other arguments are quoted but not escaped, so a quote or
  // backslash in them would alter the JSON around it.
  std::string body = "{\"version\": \"" + std::string(version) + "\", \"url\": \"" + std::string(url) +
                     "\", \"size\": " + std::string(size) + ", \"sha256\": \"" + std::string(sha256) + "\"";
  // The comma is added only together with extra members, since a trailing comma before the brace
  // would not be valid JSON.
  if (!extra.empty()) body += ", " + std::string(extra);
  return body + "}";
}

/// Parses and vets like a check does, against the running version.
Result<std::optional<LauncherRelease>> vet(std::string_view body) {
  // Three results are possible: an error, a value holding an empty optional when nothing newer
  // exists, and a value holding a release. Tests therefore check two levels.
  auto latest = parse_latest_launcher(body);
  if (!latest) return std::unexpected(latest.error());
  return vet_latest_launcher(*latest, running_version());
}

// Takes the parser's own wording, so the table below need not repeat it. The text must be one that
// the parser rejects, because error() may be read only from a failed result.
std::string semver_reason(std::string_view text) { return util::SemVer::parse(text).error().detail(); }

TEST(LauncherDescriptor, NewerReleasesAreAcceptedAndCanonicalised) {
  struct Case {
    std::string body;
    std::string version;  ///< canonical text the page receives
    std::string url;
    std::optional<std::string> notes;
  };
  const Case cases[] = {
      {descriptor("0.0.4"), "0.0.4", "https://dist.example.com/launcher.exe", std::nullopt},
      {descriptor("0.0.4-beta.1"), "0.0.4-beta.1", "https://dist.example.com/launcher.exe", std::nullopt},
      {descriptor("0.0.3+build.7"), "0.0.3+build.7", "https://dist.example.com/launcher.exe", std::nullopt},
      {descriptor("1.0.0", "HTTPS://dist.example.com/a/../launcher.exe"), "1.0.0",
       "https://dist.example.com/launcher.exe", std::nullopt},
      {descriptor("0.1.0", "http://127.0.0.1:8080/l.exe"), "0.1.0", "http://127.0.0.1:8080/l.exe", std::nullopt},
      {descriptor("0.0.4", "https://dist.example.com/launcher.exe", "1024", kDigest,
                  R"("notes": "Faster start", "channel": 3)"),
       "0.0.4", "https://dist.example.com/launcher.exe", "Faster start"},
      {descriptor("0.0.4", "https://dist.example.com/launcher.exe", "1024", kDigest, R"("notes": null)"), "0.0.4",
       "https://dist.example.com/launcher.exe", std::nullopt},
      {descriptor("0.0.4") + " \n\t", "0.0.4", "https://dist.example.com/launcher.exe", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto vetted = vet(c.body);
    // A fatal assertion, since the lines after it dereference the result; it ends the whole test,
    // so rows after a failing one are not run.
    ASSERT_TRUE(vetted.has_value()) << vetted.error().message();
    ASSERT_TRUE(vetted->has_value());
    // The first star opens the result and the second the optional. The reference points into
    // `vetted`, which lives until the end of this iteration.
    const LauncherRelease& release = **vetted;
    EXPECT_EQ(release.sha256, kDigest);
    EXPECT_EQ(release.size, 1024u);
    const Json summary = release_summary(release);
    // Comparing the dumped text pins the member names and value types too. Absent notes and notes
    // given as null must both appear as an explicit null, not as a missing member.
    EXPECT_EQ(
        summary.dump(),
        Json({{"version", c.version}, {"notes", c.notes ? Json(*c.notes) : Json(nullptr)}, {"downloadUrl", c.url}})
            .dump());
  }
}

TEST(LauncherDescriptor, UpperCaseDigestIsKeptInLowerCase) {
  auto vetted = vet(descriptor("0.0.4", "https://dist.example.com/l.exe", "1", kUpperDigest));
  ASSERT_TRUE(vetted.has_value()) << vetted.error().message();
  ASSERT_TRUE(vetted->has_value());
  // Lower case is the stored form, so later comparisons can be plain string equality.
  EXPECT_EQ((*vetted)->sha256, kDigest);
}

// The last body has an insecure address, a zero size and a malformed digest, yet must still give
// "no update": if the version were not looked at first, it would end in an error. 0.0.3-rc.1 is
// older than 0.0.3 because a pre-release ranks below its release.
TEST(LauncherDescriptor, VersionsNotNewerThanTheRunningOneAreNoUpdate) {
  // Nothing else is vetted once the version says there is no update.
  const std::string bodies[] = {
      descriptor("0.0.3"),
      descriptor("0.0.2"),
      descriptor("0.0.3-rc.1"),
      descriptor("0.0.3", "http://example.com/l.exe", "0", "nope"),
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    auto vetted = vet(body);
    ASSERT_TRUE(vetted.has_value()) << vetted.error().message();
    // The outer result has succeeded; only the optional inside is empty.
    EXPECT_FALSE(vetted->has_value());
  }
}

TEST(LauncherDescriptor, FaultsAreReportedWithTheirOwnDetail) {
  // One digit short of the 64 required.
  const std::string digest63(kDigest.substr(0, 63));
  // The right length with a first character outside the hex digits, so only the character check
  // can refuse it.
  const std::string not_hex = "g" + std::string(kDigest.substr(1));
  struct Case {
    std::string body;
    std::string code;
    std::string message;  ///< exact, or a prefix when `prefix_only`
    // Set on rows whose message ends in a reason worded by the underlying parser, which this table
    // does not pin down.
    bool prefix_only = false;
  };
  const Case cases[] = {
      {descriptor("v0.0.4"), "self-update", "Launcher update failed: bad version v0.0.4: " + semver_reason("v0.0.4")},
      {descriptor("0.0"), "self-update", "Launcher update failed: bad version 0.0: " + semver_reason("0.0")},
      {descriptor("0.0.4", "https://dist.example.com/l.exe", "0"), "self-update",
       "Launcher update failed: bad size in launcher latest.json"},
      {descriptor("0.0.4", "https://dist.example.com/l.exe", "1", digest63), "self-update",
       "Launcher update failed: bad sha256 in launcher latest.json"},
      {descriptor("0.0.4", "https://dist.example.com/l.exe", "1", not_hex), "self-update",
       "Launcher update failed: bad sha256 in launcher latest.json"},
      {descriptor("0.0.4", "https://dist.example.com/l.exe", "1", std::string(kDigest) + "0"), "self-update",
       "Launcher update failed: bad sha256 in launcher latest.json"},
      // The digest is looked at before the size.
      {descriptor("0.0.4", "https://dist.example.com/l.exe", "0", digest63), "self-update",
       "Launcher update failed: bad sha256 in launcher latest.json"},
      {descriptor("0.0.4", "http://dist.example.com/l.exe"), "insecure-url",
       "Refusing to download over an insecure connection: http://dist.example.com/l.exe"},
      {descriptor("0.0.4", "ftp://127.0.0.1/l.exe"), "insecure-url",
       "Refusing to download over an insecure connection: ftp://127.0.0.1/l.exe"},
      {descriptor("0.0.4", "launcher.exe"), "self-update", "Launcher update failed: bad url launcher.exe: ", true},
      {R"({"version": "0.0.4", "version": "0.0.5", "url": "https://a.example/l", "size": 1, "sha256": ")" +
           std::string(kDigest) + "\"}",
       "self-update", "Launcher update failed: bad launcher latest.json: ", true},
      {descriptor("0.0.4", "https://dist.example.com/l.exe", "-1"), "self-update",
       "Launcher update failed: bad launcher latest.json: ", true},
      {descriptor("0.0.4", "https://dist.example.com/l.exe", "1.5"), "self-update",
       "Launcher update failed: bad launcher latest.json: ", true},
      {descriptor("0.0.4", "https://dist.example.com/l.exe", "\"1024\""), "self-update",
       "Launcher update failed: bad launcher latest.json: ", true},
      {R"({"version": "0.0.4", "url": "https://a.example/l", "size": 1})", "self-update",
       "Launcher update failed: bad launcher latest.json: ", true},
      {descriptor("0.0.4", "https://dist.example.com/l.exe", "1", kDigest, R"("notes": 5)"), "self-update",
       "Launcher update failed: bad launcher latest.json: ", true},
      {descriptor("0.0.4") + " {}", "self-update", "Launcher update failed: bad launcher latest.json: ", true},
      {"<html>oops</html>", "self-update", "Launcher update failed: bad launcher latest.json: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto vetted = vet(c.body);
    // Must be fatal, as error() is read right after it.
    ASSERT_FALSE(vetted.has_value());
    EXPECT_EQ(vetted.error().code(), c.code);
    const std::string message = vetted.error().message();
    if (c.prefix_only) {
      EXPECT_TRUE(message.starts_with(c.message)) << message;
      // The prefixes end in ": ", so a message of just that length would carry no reason.
      EXPECT_GT(message.size(), c.message.size()) << "the reason is named";
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
}

}  // namespace
}  // namespace morvane::selfupdate
