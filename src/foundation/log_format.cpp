/*
 * Renders log records as text lines and moments as file-name stamps, both from one split of a UTC
 * time point into calendar and clock fields. LineFormatter adds nothing of its own: it forwards to
 * append_line, which alone decides the line layout. The stamp layout is written twice, once in the
 * function that makes a stamp and once in the shape its checker compares with, so the two must
 * change together.
 */
#include "foundation/log_format.hpp"

#include <fmt/format.h>

#include <iterator>

namespace morvane::log {
namespace {

using std::chrono::days;
using std::chrono::milliseconds;

std::string_view level_name(spdlog::level::level_enum level) noexcept {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    case spdlog::level::err:
    case spdlog::level::critical:
      return "ERROR";
    // These two do not grade a message, so they fall out of the switch to the INFO answer below
    // it.
    case spdlog::level::off:
    case spdlog::level::n_levels:
      break;
  }
  return "INFO";
}

struct CivilTime {
  int year;
  unsigned month, day;
  long hours, minutes, seconds, millis;
};

CivilTime civil_time(SystemTime time) {
  // Flooring, unlike a cast, rounds down before 1970 too, so the time of day cannot be negative:
  // one millisecond before the epoch gives 1969-12-31 and 23:59:59.999.
  const auto day = std::chrono::floor<days>(time);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{std::chrono::floor<milliseconds>(time - day)};
  return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count(),
          clock.seconds().count(), clock.subseconds().count()};
}

}  // namespace

void append_line(spdlog::memory_buf_t& out, const spdlog::details::log_msg& msg) {
  const CivilTime t = civil_time(msg.time);
  fmt::format_to(std::back_inserter(out), "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n",
                 t.year, t.month, t.day, t.hours, t.minutes, t.seconds,
                 std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                 level_name(msg.level), std::string_view(msg.payload.data(), msg.payload.size()));
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  append_line(dest, msg);
}

// The formatter has no state, so a new one is a full copy.
std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
  return std::make_unique<LineFormatter>();
}

std::string set_aside_stamp(SystemTime time) {
  const CivilTime t = civil_time(time);
  return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.{:03}", t.year, t.month, t.day, t.hours,
                     t.minutes, t.seconds, t.millis);
}

bool is_set_aside_stamp(std::string_view text) noexcept {
  constexpr std::string_view kShape = "dddd-dd-dd_dd-dd-dd.ddd";
  if (text.size() != kShape.size()) return false;
  // Compares shape, not ranges: 9999-99-99_99-99-99.999 passes, while a stamp with two millisecond
  // digits already failed on its length.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace morvane::log
