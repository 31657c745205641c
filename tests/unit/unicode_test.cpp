#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "foundation/unicode.hpp"
#include "foundation/utf8.hpp"

namespace morvane::util {
namespace {

TEST(Lowercase, AppliesTheFullRootLocaleMapping) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"Data/Maps/A B.PAK", "data/maps/a b.pak"},
      {"@[`{~\x7f\t", "@[`{~\x7f\t"},  // neighbours of A-Z and a-z stay
      {"Ä.PAK", "ä.pak"},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"ФАЙЛ.txt", "файл.txt"},
      // No lower-case letter changes, and no folding: ß stays, SS is not ß.
      {"STRASSE", "strasse"},
      {"Straße", "straße"},
      {"ẞ", "ß"},
      // Final sigma: a capital sigma ending a word becomes ς. A full stop
      // is case-ignorable, so a following cased letter still counts.
      {"ΣΑΣ", "σας"},
      {"ΣΑΣ/x", "σας/x"},
      {"ΣΑΣ.pak", "σασ.pak"},
      {"Σ", "σ"},
      // Root locale, not Turkish: İ gains a combining dot, I becomes i.
      {"İ", "i\xcc\x87"},
      {"I", "i"},
      {"ı", "ı"},
      // Compatibility capitals map to ordinary letters.
      {"\xe2\x84\xaa", "k"},  // KELVIN SIGN
      {"\xe2\x84\xa6", "ω"},  // OHM SIGN
      {"Ǆ", "ǆ"},
      {"ǅ", "ǆ"},                                // title case
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},  // DESERET CAPITAL LONG I, outside the BMP
      // Ill-formed UTF-8 passes through unchanged around mapped letters.
      {"A\xffZ", "a\xffz"},
      {"Ä\xc0\xaf", "ä\xc0\xaf"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    EXPECT_EQ(lowercase(text), expected);
  }
}

TEST(IsAsciiLowercase, IsTrueOnlyForTextThatLowercaseLeavesAlone) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true}, {"data/a_1.pak", true}, {"Data/a.pak", false}, {"data/Z", false}, {"ä.pak", false}, {"\xff", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    EXPECT_EQ(is_ascii_lowercase(text), expected);
    if (expected) {
      EXPECT_EQ(lowercase(text), text);
    }
  }
}

TEST(EqualsIgnoreAsciiCase, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"e3b0c442", "E3B0C442", true},
      {"E3b0C442", "e3B0c442", true},
      {"e3b0c442", "e3b0c443", false},
      {"e3b0c442", "e3b0c44", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
      {"[", "{", false},
      {"ä", "Ä", false},  // not ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.a) + " vs " + std::string(c.b)));
    EXPECT_EQ(equals_ignore_ascii_case(c.a, c.b), c.equal);
    EXPECT_EQ(equals_ignore_ascii_case(c.b, c.a), c.equal);
  }
}

TEST(IsValidUtf8, RefusesEveryIllFormedSequenceWhereverItStands) {
  using namespace std::string_literals;
  // Long ASCII runs around each sequence: the check takes ASCII in words.
  const std::string run = "0123456789abcdefg";
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {run, true},
      {run + "\xC3\xA9" + run + "\xE2\x82\xAC" + run + "\xF0\x9F\x8E\xAE", true},
      {"\0"s + run, true},
      {run + "\x80", false},                // a continuation byte alone
      {run + "\xC3", false},                // cut short at the end
      {run + "\xC3" + run, false},          // cut short by ASCII
      {run + "\xC0\xAF" + run, false},      // overlong
      {run + "\xE0\x80\xAF", false},        // overlong
      {run + "\xED\xA0\x80" + run, false},  // a surrogate
      {run + "\xF4\x90\x80\x80", false},    // beyond U+10FFFF
      {run + "\xFF" + run, false},
      {"\xFF" + run + run, false},
      {run.substr(0, 7) + "\xFF" + run, false},
      {run.substr(0, 8) + "\xFF" + run, false},
      {run.substr(0, 9) + "\xFF", false},
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(is_valid_utf8(text), valid);
  }
}

}  // namespace
}  // namespace morvane::util
