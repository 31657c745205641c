/*
 * Converts between RFC 3339 text and UTC seconds. Parsing walks the text once from left to right:
 * small helpers read a number or a separator at a shared position and move it on, and the first
 * mismatch ends the parse with no value. Calendar and clock ranges are checked after the syntax,
 * and the zone offset is applied last. Formatting always writes the Z form, so an original offset
 * or fraction does not survive a round trip.
 */
#include "foundation/rfc3339.hpp"

#include <fmt/format.h>

namespace morvane::util {

namespace {

/// Reads exactly `digits` decimal digits at `at`, advancing it.
std::optional<int> number_at(std::string_view text, std::size_t& at, std::size_t digits) {
  // Tested before any character is read, so a text that ends early yields no value instead of a
  // read past its end.
  if (at + digits > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += digits;
  return value;
}

bool expect(std::string_view text, std::size_t& at, char wanted) {
  // The lower-case form is accepted just for the T between date and time; other separators must
  // match exactly.
  if (at >= text.size() || (text[at] != wanted && !(wanted == 'T' && text[at] == 't'))) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  std::size_t at = 0;
  const auto year = number_at(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  const auto month = number_at(text, at, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  const auto day = number_at(text, at, 2);
  if (!day || !expect(text, at, 'T')) return std::nullopt;
  const auto hour = number_at(text, at, 2);
  if (!hour || !expect(text, at, ':')) return std::nullopt;
  const auto minute = number_at(text, at, 2);
  if (!minute || !expect(text, at, ':')) return std::nullopt;
  const auto second = number_at(text, at, 2);
  if (!second) return std::nullopt;
  if (at < text.size() && text[at] == '.') {
    const std::size_t first_digit = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // A dot needs at least one digit after it, so "33.Z" is refused; the digits themselves are
    // skipped and not kept.
    if (at == first_digit) return std::nullopt;
  }
  int offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at++] == '-' ? -1 : 1;
    const auto offset_hours = number_at(text, at, 2);
    if (!offset_hours || !expect(text, at, ':')) return std::nullopt;
    const auto offset_rest = number_at(text, at, 2);
    if (!offset_rest || *offset_hours > 23 || *offset_rest > 59) return std::nullopt;
    // The sign covers hours and minutes together: -05:30 becomes -330, not -270.
    offset_minutes = sign * (*offset_hours * 60 + *offset_rest);
  } else {
    // A date-time without a zone names no definite moment, so it is refused, not taken as UTC.
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  // Building the date checks nothing. It has to pass ok() before sys_days sees it, which would
  // otherwise carry 30 February over into March.
  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  // 60 is a leap second; it counts as the last second of its minute.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  // The text holds local time, so the offset is subtracted to reach UTC: 23:44:33+01:00 becomes
  // 22:44:33, and a negative offset moves the time later, past midnight if need be.
  return sys_days(date) + hours(*hour) + minutes(*minute) + seconds(std::min(*second, 59)) - minutes(offset_minutes);
}

std::string format_rfc3339(std::chrono::sys_seconds time) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(time - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

}  // namespace morvane::util
