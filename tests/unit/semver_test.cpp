/*
 * Tests version parsing, printing and ordering with tables of texts. Accepted texts must print
 * back unchanged, refused ones must give an exact reason, and an ascending list is compared pair
 * by pair to fix the ordering. The last test ties the product's own version to these rules.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "foundation/product.hpp"
#include "foundation/semver.hpp"

namespace morvane::util {
namespace {

// For texts expected to be valid. It returns a value, so a fatal assertion cannot be used here; a
// bad text records a failure and yields 0.0.0 so that the caller can carry on.
SemVer parsed(std::string_view text) {
  auto version = SemVer::parse(text);
  EXPECT_TRUE(version.has_value()) << text << ": " << (version ? "" : version.error().detail());
  return version.value_or(SemVer(0, 0, 0));
}

TEST(SemVer, ParsesEveryPartAndWritesTheSameTextBack) {
  struct Case {
    std::string_view text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre_release, build;
  };
  // A leading zero is barred only from identifiers made wholly of digits in the pre-release part,
  // so "0a" is legal there, and build metadata may even hold "001". The last row puts the largest
  // 64-bit value in both places where numbers are limited.
  const Case cases[] = {
      {"0.0.3", 0, 0, 3, {}, {}},
      {"1.22.333", 1, 22, 333, {}, {}},
      {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, {}},
      {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
      {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
      {"1.0.0-0a.a0", 1, 0, 0, {"0a", "a0"}, {}},
      {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
      {"1.0.0+001.-", 1, 0, 0, {}, {"001", "-"}},
      {"18446744073709551615.0.0-18446744073709551615", 18446744073709551615u, 0, 0, {"18446744073709551615"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto version = SemVer::parse(c.text);
    ASSERT_TRUE(version.has_value()) << version.error().detail();
    EXPECT_EQ(version->major(), c.major);
    EXPECT_EQ(version->minor(), c.minor);
    EXPECT_EQ(version->patch(), c.patch);
    EXPECT_EQ(version->pre_release(), c.pre_release);
    EXPECT_EQ(version->build(), c.build);
    // Holds only if identifiers are kept as text; storing "001" as a number would print it back as
    // 1.
    EXPECT_EQ(version->to_string(), c.text);
  }
}

TEST(SemVer, RejectsMalformedTextWithAPreciseReason) {
  // The wording tells where parsing stood: in "1.x.3" no minor digit has been read, hence "while
  // parsing", whereas in "1,2.3" the major number is complete, hence "after". The bytes C3 A9 are
  // reported as the one code point U+00E9, a tab by its code because it is not printable, and FF
  // as a raw byte because it is not valid UTF-8.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "empty string, expected a semantic version"},
      {"1", "unexpected end of input while parsing minor version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"1.2", "unexpected end of input while parsing patch version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.00", "invalid leading zero in patch version number"},
      {"1.2.3-", "empty identifier in pre-release version"},
      {"1.2.3-a..b", "empty identifier in pre-release version"},
      {"1.2.3-a.", "empty identifier in pre-release version"},
      {"1.2.3-+b", "empty identifier in pre-release version"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a.00", "invalid leading zero in pre-release identifier"},
      {"1.2.3+", "empty identifier in build metadata"},
      {"1.2.3+a..b", "empty identifier in build metadata"},
      {"1.2.3-a_b", "unexpected character '_' in pre-release version"},
      {"1.2.3+a+b", "unexpected character '+' in build metadata"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3x", "unexpected character 'x' after patch version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1,2.3", "unexpected character ',' after major version number"},
      {"1.2-3", "unexpected character '-' after minor version number"},
      {"1.x.3", "unexpected character 'x' while parsing minor version number"},
      {"1.2.3-\xc3\xa9", "unexpected character U+00E9 in pre-release version"},
      {"1.2.3\t", "unexpected character U+0009 after patch version number"},
      {"1.2.3\xff", "unexpected byte 0xFF after patch version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds 18446744073709551615"},
      {"0.99999999999999999999.0", "value of minor version number exceeds 18446744073709551615"},
      {"1.0.0-18446744073709551616", "value of pre-release identifier exceeds 18446744073709551615"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    auto version = SemVer::parse(text);
    ASSERT_FALSE(version.has_value()) << version->to_string();
    EXPECT_EQ(version.error().kind(), LauncherError::Kind::Other);
    EXPECT_EQ(version.error().detail(), reason);
  }
}

// Numeric identifiers compare by value (9 before 10) and rank below alphabetic ones, and a
// pre-release ranks below its release. The standard ignores build metadata in precedence; here it
// breaks ties, so 1.0.0 < 1.0.0+1 < 1.0.0+01 < 1.0.0+2. A new entry must go in at its exact rank.
TEST(SemVer, PrecedenceFollowsTheStandardChainThenBuildMetadata) {
  // Each version ranks strictly below the next one.
  const std::string_view ascending[] = {
      "0.0.3",
      "0.1.0",
      "0.10.0",
      "1.0.0-0",
      "1.0.0-9",
      "1.0.0-10",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0-rc.1+build",
      "1.0.0",
      "1.0.0+1",
      "1.0.0+01",
      "1.0.0+2",
      "1.0.0+10",
      "1.0.0+10.a",
      "1.0.0+a",
      "1.0.0+b",
      "1.0.1",
      "2.0.0",
      "18446744073709551615.0.0",
  };
  // Comparing every pair in both directions, and each entry with itself, also catches an ordering
  // that is right between neighbours but not transitive.
  for (std::size_t i = 0; i < std::size(ascending); ++i) {
    for (std::size_t j = 0; j < std::size(ascending); ++j) {
      SCOPED_TRACE(std::string(ascending[i]) + " vs " + std::string(ascending[j]));
      const SemVer a = parsed(ascending[i]);
      const SemVer b = parsed(ascending[j]);
      // The positions in the list are the expected answer: entry 4 against entry 5 must give
      // "less", just as 4 <=> 5 does.
      EXPECT_EQ(a <=> b, i <=> j);
      // Equality is checked on its own, so 1.0.0+1 and 1.0.0+01 must also differ under ==.
      EXPECT_EQ(a == b, i == j);
    }
  }
}

TEST(SemVer, TheLauncherItselfIsBelowTheDefaultMinimum) {
  EXPECT_LT(parsed(product::kVersion), parsed("1.0.0"));
  // Pins the product version, so raising it means changing this line along with the descriptor
  // tests that treat 0.0.3 as the running version.
  EXPECT_EQ(parsed(product::kVersion), SemVer(0, 0, 3));
}

}  // namespace
}  // namespace morvane::util
