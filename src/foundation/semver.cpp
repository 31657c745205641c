/*
 * Parses, prints and orders semantic versions. A single-use parser moves one position through the
 * text, and each step either consumes its part or returns a reason that run() passes up unchanged;
 * SemVer::parse then wraps that reason as an error or moves the parts into a version. Ordering
 * compares the three numbers first, then the pre-release and build lists through the same
 * identifier rules. Those rules work on digits as text, so build numbers of any length compare
 * without overflow.
 */
#include "foundation/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "foundation/utf8.hpp"

namespace morvane::util {

namespace {

constexpr std::uint64_t kMaxNumber = std::numeric_limits<std::uint64_t>::max();

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) noexcept {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool is_numeric(std::string_view identifier) noexcept {
  // The empty test is needed because all_of is true for an empty range.
  return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), is_digit);
}

/// The character at `pos` as a reason text shows it: printable ASCII in
/// quotes, any other well-formed character as its code point, and a byte
/// that starts no well-formed character as that byte.
std::string describe_char(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead >= 0x20 && lead < 0x7f) return fmt::format("character '{}'", static_cast<char>(lead));
  // The lead byte tells how many bytes the character claims. Zero marks a continuation byte (0x80
  // to 0xBF), which cannot start a character.
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
  // The length is checked against the text before the slice is validated, so a sequence cut off at
  // the end is reported as its single lead byte. Lead bytes such as 0xFF, given length 4 above,
  // are turned away here by the UTF-8 check.
  if (length == 0 || pos + length > text.size() || !is_valid_utf8(text.substr(pos, length))) {
    return fmt::format("byte 0x{:02X}", lead);
  }
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. Each later byte adds six bits, so C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9, shown as
  // U+00E9.
  std::uint32_t code_point = length == 1 ? lead : lead & (0xffu >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3fu);
  }
  return fmt::format("character U+{:04X}", code_point);
}

struct Parts {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
};

// Holds a view of the text, which must outlive the parser. The position never goes back, so run()
// gives a meaningful result once per object.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<Parts, std::string> run() {
    if (text_.empty()) return std::unexpected("empty string, expected a semantic version");
    auto major = number("major version number");
    if (!major) return std::unexpected(major.error());
    if (auto dot = separator("major version number", "minor version number"); !dot) {
      return std::unexpected(dot.error());
    }
    auto minor = number("minor version number");
    if (!minor) return std::unexpected(minor.error());
    if (auto dot = separator("minor version number", "patch version number"); !dot) {
      return std::unexpected(dot.error());
    }
    auto patch = number("patch version number");
    if (!patch) return std::unexpected(patch.error());

    std::vector<std::string> pre_release;
    std::vector<std::string> build;
    // A hyphen opens a pre-release only directly after the patch number. In "1.0.0+a-b" the plus
    // comes first, so the hyphen is part of the build identifier.
    if (pos_ < text_.size() && text_[pos_] == '-') {
      ++pos_;
      auto identifiers = identifier_list(true);
      if (!identifiers) return std::unexpected(identifiers.error());
      pre_release = std::move(*identifiers);
    }
    if (pos_ < text_.size() && text_[pos_] == '+') {
      ++pos_;
      auto identifiers = identifier_list(false);
      if (!identifiers) return std::unexpected(identifiers.error());
      build = std::move(*identifiers);
    }
    if (pos_ < text_.size()) {
      return std::unexpected(fmt::format("unexpected {} after patch version number", describe_char(text_, pos_)));
    }
    return Parts{*major, *minor, *patch, std::move(pre_release), std::move(build)};
  }

 private:
  std::expected<std::uint64_t, std::string> number(std::string_view what) {
    if (pos_ == text_.size()) return std::unexpected(fmt::format("unexpected end of input while parsing {}", what));
    if (!is_digit(text_[pos_])) {
      return std::unexpected(fmt::format("unexpected {} while parsing {}", describe_char(text_, pos_), what));
    }
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; pos_ < text_.size() && is_digit(text_[pos_]); ++pos_) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tested before multiplying, as unsigned arithmetic wraps silently. With value
      // 1844674407370955161 a next digit of 5 reaches the maximum exactly, while 6 lowers the
      // limit to ...160 and sets the flag. The loop still runs through the remaining digits, so a
      // leading zero is reported in preference to the overflow, and the wrapped value is never
      // returned.
      if (value > (kMaxNumber - digit) / 10) overflow = true;
      value = value * 10 + digit;
    }
    // A lone 0 is valid; 01 and 00 are not.
    if (text_[start] == '0' && pos_ - start > 1)
      return std::unexpected(fmt::format("invalid leading zero in {}", what));
    if (overflow) return std::unexpected(fmt::format("value of {} exceeds {}", what, kMaxNumber));
    return value;
  }

  std::expected<void, std::string> separator(std::string_view after, std::string_view next) {
    // An early end is blamed on the part that was still to come: "1.2" reports the patch version
    // number. A wrong character is blamed on the part before it.
    if (pos_ == text_.size()) return std::unexpected(fmt::format("unexpected end of input while parsing {}", next));
    if (text_[pos_] != '.') {
      return std::unexpected(fmt::format("unexpected {} after {}", describe_char(text_, pos_), after));
    }
    ++pos_;
    return {};
  }

  /// Dot-separated identifiers up to "+" (pre-release only) or the end.
  std::expected<std::vector<std::string>, std::string> identifier_list(bool pre_release) {
    const std::string_view part = pre_release ? "pre-release version" : "build metadata";
    std::vector<std::string> identifiers;
    for (;;) {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
      const bool at_end = pos_ == text_.size();
      // A plus ends a pre-release but is an error inside build metadata, so "1.0.0+a+b" is
      // refused.
      if (!at_end && text_[pos_] != '.' && !(pre_release && text_[pos_] == '+')) {
        return std::unexpected(fmt::format("unexpected {} in {}", describe_char(text_, pos_), part));
      }
      const std::string_view identifier = text_.substr(start, pos_ - start);
      // Catches "1.0.0-", "1.0.0-a..b" and also a trailing dot, since the loop comes round again
      // after each dot.
      if (identifier.empty()) return std::unexpected(fmt::format("empty identifier in {}", part));
      // The number rules apply to all-digit pre-release identifiers: "01" is refused, but "01a" is
      // text and passes, and build metadata may hold "001".
      if (pre_release && is_numeric(identifier)) {
        if (identifier.size() > 1 && identifier.front() == '0') {
          return std::unexpected("invalid leading zero in pre-release identifier");
        }
        if (!fits_u64(identifier)) {
          return std::unexpected(fmt::format("value of pre-release identifier exceeds {}", kMaxNumber));
        }
      }
      identifiers.emplace_back(identifier);
      if (at_end || text_[pos_] != '.') return identifiers;
      ++pos_;
    }
  }

  // Of two equally long digit strings, the one later in text order is the larger number. This
  // holds only without leading zeros, which the caller has ruled out first.
  static bool fits_u64(std::string_view digits) {
    const std::string max = std::to_string(kMaxNumber);
    return digits.size() < max.size() || (digits.size() == max.size() && digits <= max);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

/// Numeric identifiers (digits only) rank below alphanumeric ones and
/// compare by value; a numeric tie (possible only in build metadata, where
/// leading zeros are allowed) goes to the shorter text. Alphanumeric
/// identifiers compare in ASCII order.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  if (!a_numeric) return a.compare(b) <=> 0;
  // Zeros alone strip to empty text, so "0" and "00" have the same value and are told apart by
  // length at the end.
  const auto strip = [](std::string_view digits) {
    const auto first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
  };
  const std::string_view a_value = strip(a);
  const std::string_view b_value = strip(b);
  // Without leading zeros, more digits mean a larger number: 9 ranks below 10, though text order
  // would say otherwise.
  if (auto order = a_value.size() <=> b_value.size(); order != 0) return order;
  if (auto order = a_value.compare(b_value) <=> 0; order != 0) return order;
  return a.size() <=> b.size();
}

/// Identifier by identifier; when one list is a prefix of the other, the
/// shorter list ranks lower.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  return a.size() <=> b.size();
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  auto parts = Parser(text).run();
  if (!parts) return std::unexpected(LauncherError::other(std::move(parts.error())));
  // The lists stay empty unless the text had them, and an empty list is how the rest of the class
  // knows that a part is absent.
  SemVer version(parts->major, parts->minor, parts->patch);
  version.pre_release_ = std::move(parts->pre_release);
  version.build_ = std::move(parts->build);
  return version;
}

std::string SemVer::to_string() const {
  std::string text = fmt::format("{}.{}.{}", major_, minor_, patch_);
  if (!pre_release_.empty()) text += fmt::format("-{}", fmt::join(pre_release_, "."));
  if (!build_.empty()) text += fmt::format("+{}", fmt::join(build_, "."));
  return text;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto order = a.major_ <=> b.major_; order != 0) return order;
  if (auto order = a.minor_ <=> b.minor_; order != 0) return order;
  if (auto order = a.patch_ <=> b.patch_; order != 0) return order;
  // Decided before the lists are compared, because there an empty list would rank lowest, the
  // reverse of what a release needs against its own pre-release.
  if (a.pre_release_.empty() != b.pre_release_.empty()) {
    return a.pre_release_.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto order = compare_identifiers(a.pre_release_, b.pre_release_); order != 0) return order;
  // Here the prefix rule is the wanted one: an empty list ranks lowest, so 1.0.0 comes before
  // 1.0.0+1.
  return compare_identifiers(a.build_, b.build_);
}

}  // namespace morvane::util
