// The pure parts of the downloader: the Content-Range reader, the
// bandwidth budget and the progress tracker's throttles and speed figure.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/download/bandwidth_limiter.hpp"
#include "engine/download/content_range.hpp"
#include "engine/download/progress_tracker.hpp"

namespace morvane::updater {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Only the first number of the range is returned; the end and the total are not checked against
// it. Blanks around the value and a tab after the unit are accepted, as is a single plus sign.
// Anything else that is not a plain number before the dash gives no start at all, rather than a
// guess such as 0.
TEST(ContentRangeStart, Samples) {
  const struct {
    const char* value;
    std::optional<std::uint64_t> start;
  } cases[] = {
      {"bytes 100-199/200", 100},
      {"  bytes 0-9/10  ", 0},
      {"bytes\t+42-50/51", 42},
      {"bytes 7", 7},  // no "-": all of the rest
      {"bytes 18446744073709551615-", 18446744073709551615ull},
      {"bytes 18446744073709551616-", std::nullopt},  // overflow
      {"bytes */200", std::nullopt},
      {"bytes -5/10", std::nullopt},
      {"bytes ++5-6/10", std::nullopt},
      {"bytes 1 2-3/4", std::nullopt},
      {"items 0-9/10", std::nullopt},
      {"Bytes 0-9/10", std::nullopt},  // unit is case-sensitive
      {"", std::nullopt},
      {"bytes 5-9/10\x01", std::nullopt},  // control character
      {"bytes 5-9/10\xc3\xa9", std::nullopt},  // not ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_range_start(c.value), c.start) << '"' << c.value << '"';
  }
}

// account() adds the bytes to a running total and returns how long to wait: the time the total
// should have taken at the given rate, less the time passed, and not below zero. At 1000 bytes a
// second the second call has 1000 bytes, worth 1 s, after 0.5 s, so 0.5 s remains. The third has
// 2000 bytes after 2 s and owes nothing. The test passes the times in, so nothing sleeps.
TEST(BandwidthLimiter, HoldsBackToTheAverageSinceTheStart) {
  const auto start = Clock::now();
  BandwidthLimiter limiter(1000, start);
  EXPECT_EQ(limiter.account(500, start), 500ms);
  // Half a second later the 500 bytes have been earned; 500 more cost 0.5 s.
  EXPECT_EQ(limiter.account(500, start + 500ms), 500ms);
  // Idle time is credit: two seconds in, 1000 bytes owe nothing.
  EXPECT_EQ(limiter.account(1000, start + 2s), Clock::duration::zero());
}

// A rate of 0 means no limit, so even 1 GiB at once costs no wait.
TEST(BandwidthLimiter, UnlimitedNeverWaits) {
  const auto start = Clock::now();
  BandwidthLimiter limiter(0, start);
  EXPECT_FALSE(limiter.limited());
  EXPECT_EQ(limiter.account(1u << 30, start), Clock::duration::zero());
}

// Idle time earns credit only once something has been counted. By the plain average, 1000 bytes
// after 3 s would owe nothing; with the clock restarted they cost their full second.
TEST(BandwidthLimiter, SlowStartRestartsTheClock) {
  const auto start = Clock::now();
  BandwidthLimiter limiter(1000, start);
  // Nothing counted for 3 s: the clock starts again instead of granting a
  // 3000-byte burst.
  EXPECT_EQ(limiter.account(1000, start + 3s), 1s);
}

// Keeps the progress and speed reports in separate lists, so a test can count each throttle by
// itself. Phases and scans are dropped, as no test here reads them.
class RecordingProgress final : public ProgressSink {
 public:
  void phase(contract::Phase) override {}
  void scan(std::uint64_t, std::uint64_t) override {}
  void progress(const ProgressRecord& record) override { progress_records.push_back(record); }
  void speed(const SpeedRecord& record) override { speed_records.push_back(record); }

  std::vector<ProgressRecord> progress_records;
  std::vector<SpeedRecord> speed_records;
};

// Time that moves only when a test changes `now`. The returned function holds a pointer to this
// object, so the clock must outlive the tracker and stay where it is; the tests declare it first.
struct FakeClock {
  Clock::time_point now = Clock::time_point(100s);
  ProgressTracker::Now function() {
    return [this] { return now; };
  }
};

// Progress may go out every 150 ms and speed every 500 ms, each measured from its own last report.
// The steps reach 100, 150 and 550 ms after the first reports: nothing, then progress alone, then
// speed as well.
TEST(ProgressTracker, ThrottlesProgressAndSpeedSeparately) {
  FakeClock clock;
  RecordingProgress sink;
  ProgressTracker tracker(10'000, 2, sink, clock.function());
  std::uint64_t counted = 0;

  tracker.begin_file("a");  // first reports go out at once
  EXPECT_EQ(sink.progress_records.size(), 1u);
  EXPECT_EQ(sink.speed_records.size(), 1u);

  clock.now += 100ms;
  tracker.add_chunk(counted, 100);
  EXPECT_EQ(sink.progress_records.size(), 1u);  // under 150 ms

  clock.now += 50ms;
  tracker.add_chunk(counted, 100);
  EXPECT_EQ(sink.progress_records.size(), 2u);
  EXPECT_EQ(sink.speed_records.size(), 1u);  // under 500 ms
  // The 100 bytes added while reports were held back are included: throttling skips a report, not
  // the counting.
  EXPECT_EQ(sink.progress_records.back().downloaded_bytes, 200u);

  clock.now += 400ms;
  tracker.add_chunk(counted, 100);
  EXPECT_EQ(sink.speed_records.size(), 2u);
  // add_chunk also raises the caller's own counter for the file, which is passed by reference.
  EXPECT_EQ(counted, 300u);
}

TEST(ProgressTracker, SpeedOverTheLastFiveSeconds) {
  FakeClock clock;
  RecordingProgress sink;
  ProgressTracker tracker(100'000, 1, sink, clock.function());
  std::uint64_t counted = 0;
  tracker.add_chunk(counted, 5000);  // first report: one sample, divisor floored at 0.5 s
  ASSERT_EQ(sink.speed_records.size(), 1u);
  // 5000 bytes over the 0.5 s floor make 10,000 a second. The 95,000 left would take 9.5 s, and
  // the fraction is dropped.
  EXPECT_EQ(sink.speed_records.back().bytes_per_second, 10'000u);
  EXPECT_EQ(sink.speed_records.back().eta_seconds, 9u);  // 95,000 left

  clock.now += 10s;  // the old sample falls out of the window
  tracker.add_chunk(counted, 1000);
  ASSERT_EQ(sink.speed_records.size(), 2u);
  // Only the new sample counts: 1000 bytes over the 0.5 s floor. Had the old one stayed, 6000
  // bytes over 10 s would give 600.
  EXPECT_EQ(sink.speed_records.back().bytes_per_second, 2000u);
}

// Beginning a file sends a speed report before any byte has arrived. The speed is then 0 and the
// time left is empty, since there is no speed to divide by.
TEST(ProgressTracker, NoSamplesMeansNoEstimate) {
  FakeClock clock;
  RecordingProgress sink;
  ProgressTracker tracker(100, 1, sink, clock.function());
  tracker.begin_file("a");
  ASSERT_EQ(sink.speed_records.size(), 1u);
  EXPECT_EQ(sink.speed_records.back().bytes_per_second, 0u);
  EXPECT_FALSE(sink.speed_records.back().eta_seconds.has_value());
}

// The clock stands still, so after the first reports the throttles hold everything back. Finishing
// the last of the two files must get through all the same, or the display would stop short of the
// end.
TEST(ProgressTracker, LastFileForcesAFinalReport) {
  FakeClock clock;
  RecordingProgress sink;
  ProgressTracker tracker(300, 2, sink, clock.function());
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  // set_counted takes the file's new total, not an increment; the overall figure moves by the
  // difference, here to 100 and then 300.
  tracker.set_counted(a, 100);
  tracker.set_counted(b, 200);
  tracker.file_done("a");  // not the last: throttled
  const auto before = sink.progress_records.size();
  tracker.file_done("b");
  ASSERT_EQ(sink.progress_records.size(), before + 1);
  EXPECT_EQ(sink.progress_records.back().downloaded_bytes, 300u);
  EXPECT_EQ(sink.progress_records.back().files_done, 2u);
  // Either no estimate or zero seconds is accepted once nothing is left.
  EXPECT_EQ(sink.speed_records.back().eta_seconds.value_or(0), 0u);
}

TEST(ProgressTracker, ShowsTheFileThatBeganFirstAmongThoseStillReceiving) {
  FakeClock clock;
  RecordingProgress sink;
  ProgressTracker tracker(300, 3, sink, clock.function());
  // Moves the clock a full second before each step, so the throttle lets the report out and the
  // last record belongs to that step.
  const auto shown_after = [&](auto step) {
    clock.now += 1s;
    step();
    return sink.progress_records.back().current_file;
  };
  EXPECT_EQ(shown_after([&] { tracker.begin_file("big"); }), "big");
  EXPECT_EQ(shown_after([&] { tracker.begin_file("small"); }), "big");
  EXPECT_EQ(shown_after([&] { tracker.begin_file("big"); }), "big");  // a retry keeps its place
  EXPECT_EQ(shown_after([&] { tracker.file_done("big"); }), "small");
  // Finishing a file that never began leaves the shown file as it is.
  EXPECT_EQ(shown_after([&] { tracker.file_done("never-began"); }), "small");
  EXPECT_EQ(shown_after([&] { tracker.file_done("small"); }), "");
}

TEST(ProgressTracker, ShrinkingDoesNotReport) {
  FakeClock clock;
  RecordingProgress sink;
  ProgressTracker tracker(300, 1, sink, clock.function());
  std::uint64_t counted = 0;
  tracker.set_counted(counted, 100);
  const auto before = sink.progress_records.size();
  // A second passes so that the throttles would allow a report. The silence that follows therefore
  // comes from the count going down, not from the timing.
  clock.now += 1s;
  tracker.set_counted(counted, 0);
  EXPECT_EQ(sink.progress_records.size(), before);
  EXPECT_EQ(counted, 0u);
}

}  // namespace
}  // namespace morvane::updater
