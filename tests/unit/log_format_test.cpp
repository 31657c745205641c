/*
 * Fixes the exact text of a log line and of the time stamp for log files set aside. The formatter
 * is called directly on a hand-made message, so no logger or file is involved. The stamp is tested
 * together with the function that recognises it, which must accept what the other writes and
 * refuse near misses.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "launcher/log_file_sink.hpp"

namespace morvane::log {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Midnight UTC of the date plus the time of day, so the local time zone has no influence.
SystemTime at(year_month_day date, milliseconds time_of_day) {
  return SystemTime(sys_days(date)) + time_of_day;
}

TEST(LogLine, FormatsUtcDateTimeTargetAndUpperCaseLevel) {
  struct Case {
    SystemTime time;
    spdlog::level::level_enum level;
    const char* target;
    const char* message;
    const char* line;
  };
  // Besides the dates, the rows fix that critical is written as ERROR, that braces in a message
  // stay as they are, and that an empty message still gives a complete line.
  const Case cases[] = {
      {SystemTime{}, spdlog::level::info, "morvane_launcher_lib",
       "Morvane Launcher v0.0.3 starting",
       "[1970-01-01][00:00:00][morvane_launcher_lib][INFO] Morvane Launcher v0.0.3 starting\n"},
      // Truncated to the second, never rounded into the next day.
      {at(2024y / 2 / 29, 23h + 59min + 59s + 999ms), spdlog::level::warn,
       "morvane_launcher_lib::updater::planner", "slow disk",
       "[2024-02-29][23:59:59][morvane_launcher_lib::updater::planner][WARN] slow disk\n"},
      {at(2026y / 12 / 5, 2h + 5min + 3s), spdlog::level::err, "t", "a {brace}",
       "[2026-12-05][02:05:03][t][ERROR] a {brace}\n"},
      {at(2026y / 12 / 5, 2h), spdlog::level::critical, "t", "",
       "[2026-12-05][02:00:00][t][ERROR] \n"},
  };
  for (const Case& c : cases) {
    const spdlog::details::log_msg msg(c.time, spdlog::source_loc{}, c.target, c.level, c.message);
    spdlog::memory_buf_t out;
    LineFormatter().format(msg, out);
    EXPECT_EQ(std::string(out.data(), out.size()), c.line);
  }
}

TEST(SetAsideStamp, IsFixedWidthUtcWithMilliseconds) {
  struct Case {
    SystemTime time;
    const char* stamp;
  };
  const Case cases[] = {
      {SystemTime{}, "1970-01-01_00-00-00.000"},
      {at(2024y / 2 / 29, 23h + 59min + 59s + 999ms), "2024-02-29_23-59-59.999"},
      {at(2026y / 12 / 15, 2h + 5min + 3s + 7ms), "2026-12-15_02-05-03.007"},
      {at(2026y / 12 / 15, 10h), "2026-12-15_10-00-00.000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set_aside_stamp(c.time), c.stamp);
    // Each stamp written must also be recognised, so the two functions have to change together.
    EXPECT_TRUE(is_set_aside_stamp(c.stamp)) << c.stamp;
  }
  // Text order is time order: 9 o'clock sorts before 10 o'clock.
  EXPECT_LT(set_aside_stamp(at(2026y / 12 / 15, 9h + 59min + 59s + 999ms)),
            set_aside_stamp(at(2026y / 12 / 15, 10h)));
}

// Each text differs from a valid stamp in one respect, apart from the empty one: its length, a
// separator, or a letter where a digit belongs.
TEST(SetAsideStamp, RecognisesOnlyItsOwnShape) {
  const char* rejected[] = {
      "",
      "2026-12-15_02-05-03",       // no milliseconds
      "2026-12-15_02-05-03.1234",  // too long
      "2026-12-15_02-05-3.123",    // unpadded
      "2026-12-15 02-05-03.123",   // other separator
      "2026-12-15_02:05:03.123",
      "2026-1a-15_02-05-03.123",
      "x026-12-15_02-05-03.123",
  };
  for (const char* text : rejected) EXPECT_FALSE(is_set_aside_stamp(text)) << text;
}

}  // namespace
}  // namespace morvane::log
