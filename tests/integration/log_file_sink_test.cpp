/*
 * Tests RotatingFileSink directly: when it sets the current log file aside, how it names and
 * prunes those older files, and how it carries on when the file system fails. Records go in
 * through log_line() and the results are read back from a temporary folder. A fixed clock and a
 * fixed record time make lines and file names predictable. Expected lines come from append_line(),
 * so expected sizes are exact to the byte. Failures come from a blocked folder or from a faulty
 * file layer handed to the sink.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "launcher/log_file_sink.hpp"
#include "platform/platform.hpp"
#include "support/faulty_file_ops.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace morvane::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;
// Set-aside names carry milliseconds, hence the 123ms. The time differs from kRecordTime, so a
// name built from the record's time instead of the sink's clock would not match.
const SystemTime kNow = SystemTime(sys_days(2026y / 12 / 15)) + 2h + 5min + 3s + 123ms;
const SystemTime kRecordTime = SystemTime(sys_days(2026y / 12 / 15)) + 2h;

Clock fixed_clock(SystemTime time) {
  return [time] { return time; };
}

// spdlog's log_msg only views the payload, so the string passed in must outlive the returned
// message.
spdlog::details::log_msg record(const std::string& payload) {
  return {kRecordTime, spdlog::source_loc{}, "morvane_launcher_lib::test", spdlog::level::info,
          payload};
}

std::string line_of(const std::string& payload) {
  spdlog::memory_buf_t out;
  append_line(out, record(payload));
  return {out.data(), out.size()};
}

void log_line(RotatingFileSink& sink, const std::string& payload) { sink.log(record(payload)); }

// The placeholder keeps a missing file distinguishable from an empty one.
std::string read(const fs::path& path) {
  auto bytes = platform::read_file(path);
  return bytes ? *bytes : std::string("<unreadable>");
}

std::string set_aside_name(SystemTime time) {
  return "morvane-launcher_" + set_aside_stamp(time) + ".log";
}

// Comparing the whole set catches files that should not be there as well as missing ones.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

fs::path log_path(const testing::TempDir& dir) { return dir.path() / "morvane-launcher.log"; }

// At start a file of exactly the limit already counts as full, while one byte less is kept.
TEST(RotatingFileSink, SetsAsideAFileAtTheLimitWhenItStarts) {
  struct Case {
    std::uint64_t existing;
    bool set_aside;
  };
  const Case cases[] = {
      {3 * kMiB, true},
      {kLogSizeLimit, true},
      {kLogSizeLimit - 1, false},
      {1 * kMiB, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    testing::TempDir dir;
    const std::string old_content(c.existing, 'o');
    testing::write_file(log_path(dir), old_content);

    // The set-aside happens in the constructor; the folder is checked before any record is logged.
    RotatingFileSink sink(dir.path(), testing::files_in(dir.path()), fixed_clock(kNow));
    const std::string line = line_of("first record of this run");
    if (c.set_aside) {
      EXPECT_EQ(names_in(dir.path()),
                (std::set<std::string>{"morvane-launcher.log", set_aside_name(kNow)}));
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of text on a mismatch.
      EXPECT_TRUE(read(dir.path() / set_aside_name(kNow)) == old_content);
      log_line(sink, "first record of this run");
      EXPECT_EQ(read(log_path(dir)), line);
    } else {
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"morvane-launcher.log"});
      EXPECT_EQ(fs::file_size(log_path(dir)), c.existing);
      // Skipped for the file one byte under the limit, where the line itself would cause a
      // set-aside.
      if (c.existing + line.size() <= kLogSizeLimit) {
        log_line(sink, "first record of this run");
        EXPECT_TRUE(read(log_path(dir)) == old_content + line);
      }
    }
  }
}

TEST(RotatingFileSink, ARecordThatWouldPassTheLimitStartsANewFile) {
  const std::string payload = "record at the edge";
  const std::uint64_t line_size = line_of(payload).size();
  struct Case {
    std::uint64_t bytes_beyond;  // how far the record would take the file past the limit
    bool set_aside;
  };
  const Case cases[] = {{0, false}, {1, true}, {100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes_beyond);
    testing::TempDir dir;
    // Sized so that adding the line ends bytes_beyond past the limit. With a 76-byte line, 0
    // starts at the limit minus 76 and ends exactly on it, and 1 ends one byte over. With 100 the
    // file starts 24 bytes over, so the constructor already sets it aside, with the same end
    // result.
    const std::string old_content(kLogSizeLimit - line_size + c.bytes_beyond, 'o');
    testing::write_file(log_path(dir), old_content);
    RotatingFileSink sink(dir.path(), testing::files_in(dir.path()), fixed_clock(kNow));

    log_line(sink, payload);
    if (c.set_aside) {
      EXPECT_TRUE(read(dir.path() / set_aside_name(kNow)) == old_content);
      EXPECT_EQ(read(log_path(dir)), line_of(payload));
    } else {
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"morvane-launcher.log"});
      // Filling the file to exactly the limit is allowed; only going past it starts a new one.
      EXPECT_EQ(fs::file_size(log_path(dir)), kLogSizeLimit);
    }
  }
}

TEST(RotatingFileSink, ARecordLargerThanTheLimitIsWrittenWholeToAnEmptyFile) {
  testing::TempDir dir;
  RotatingFileSink sink(dir.path(), testing::files_in(dir.path()), fixed_clock(kNow));
  const std::string big(kLogSizeLimit + 10, 'b');

  log_line(sink, big);
  // Setting an empty file aside would gain no room, so the oversized record goes into the current
  // file and no second file appears.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"morvane-launcher.log"});
  EXPECT_TRUE(read(log_path(dir)) == line_of(big));

  // The file is now over the limit, so even a short record moves it aside first.
  log_line(sink, "after the big one");
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"morvane-launcher.log", set_aside_name(kNow)}));
  EXPECT_TRUE(read(dir.path() / set_aside_name(kNow)) == line_of(big));
  EXPECT_EQ(read(log_path(dir)), line_of("after the big one"));
}

TEST(RotatingFileSink, KeepsTheFiveNewestSetAsideFilesAndNothingElseIsTouched) {
  testing::TempDir dir;
  // Written out of time order: the time stamp decides, not the creation order.
  const std::vector<std::string> prepared = {
      "morvane-launcher_2025-03-01_00-00-00.000.log",
      "morvane-launcher_2025-01-01_00-00-00.000.log",
      "morvane-launcher_2025-05-01_00-00-00.000.log",
      "morvane-launcher_2025-02-01_00-00-00.000.log",
      "morvane-launcher_2025-04-01_00-00-00.000.log",
  };
  // Near misses of the name pattern: another prefix, missing milliseconds, no time stamp, an extra
  // ending. The dated ones are older than the real set-aside files, so a looser match would delete
  // them first.
  const std::vector<std::string> look_alikes = {
      "other-app_2020-01-01_00-00-00.000.log",
      "morvane-launcher-beta_2020-01-01_00-00-00.000.log",
      "morvane-launcher_2020-01-01_00-00-00.log",
      "morvane-launcher_notes.log",
      "morvane-launcher_2020-01-01_00-00-00.000.log.bak",
  };
  for (const auto& name : prepared) testing::write_file(dir.path() / name, name);
  for (const auto& name : look_alikes) testing::write_file(dir.path() / name, name);
  // Over the limit, so the constructor sets this file aside. That makes six set-aside files, one
  // more than is kept, and the January one has to go.
  testing::write_file(log_path(dir), std::string(3 * kMiB, 'o'));

  RotatingFileSink sink(dir.path(), testing::files_in(dir.path()), fixed_clock(kNow));

  std::set<std::string> expected(look_alikes.begin(), look_alikes.end());
  for (const auto& name : prepared) expected.insert(name);
  expected.erase("morvane-launcher_2025-01-01_00-00-00.000.log");
  expected.insert(set_aside_name(kNow));
  expected.insert("morvane-launcher.log");
  EXPECT_EQ(names_in(dir.path()), expected);
  for (const auto& name : look_alikes) EXPECT_EQ(read(dir.path() / name), name);
}

TEST(RotatingFileSink, SetAsideNamesNeverCollideAndKeepTheirOrder) {
  testing::TempDir dir;
  // Takes the name the stopped clock would give, so the first set-aside must move on to kNow +
  // 1ms.
  testing::write_file(dir.path() / set_aside_name(kNow), "set aside earlier");
  testing::write_file(log_path(dir), std::string(3 * kMiB, 'o'));

  // The clock stands still: every set-aside must still get a later name than
  // the one before, even once the first name is free again after pruning.
  RotatingFileSink sink(dir.path(), testing::files_in(dir.path()), fixed_clock(kNow));
  std::vector<std::string> records;
  for (char fill = 'a'; fill <= 'e'; ++fill) {
    // The payload alone fills the limit, so with its prefix each line exceeds it and the next
    // record pushes it aside. The constructor moves the 3 MiB file to +1ms, then 'b' moves 'a' to
    // +2ms, and so on until 'e' moves 'd' to +5ms. That sixth file prunes the one named kNow.
    records.emplace_back(kLogSizeLimit, fill);
    log_line(sink, records.back());
  }

  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"morvane-launcher.log", set_aside_name(kNow + 1ms),
                                   set_aside_name(kNow + 2ms), set_aside_name(kNow + 3ms),
                                   set_aside_name(kNow + 4ms), set_aside_name(kNow + 5ms)}));
  EXPECT_EQ(fs::file_size(dir.path() / set_aside_name(kNow + 1ms)), 3 * kMiB);
  EXPECT_TRUE(read(dir.path() / set_aside_name(kNow + 5ms)) == line_of(records[3]));
  EXPECT_TRUE(read(log_path(dir)) == line_of(records[4]));
}

TEST(RotatingFileSink, AnUnusableFolderDropsRecordsQuietlyUntilItRecovers) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "logs";
  testing::write_file(folder, "a file where the folder should be");

  ::testing::internal::CaptureStderr();
  // Construction must succeed even though the folder cannot be used; logging trouble may not stop
  // the caller.
  RotatingFileSink sink(folder, testing::files_in(folder), fixed_clock(kNow));
  log_line(sink, "lost one");
  log_line(sink, "lost two");
  const std::string notes = ::testing::internal::GetCapturedStderr();
  // One note when the file stops working, not one per record.
  EXPECT_NE(notes.find("morvane-launcher.log"), std::string::npos) << notes;
  EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 1) << notes;

  fs::remove(folder);
  // The same sink tries again for this record and creates the folder itself, since the test only
  // removed the file in its way.
  log_line(sink, "kept");
  EXPECT_EQ(read(folder / "morvane-launcher.log"), line_of("kept"));
}

TEST(RotatingFileSink, AFailedSetAsideKeepsWritingAndWaitsAnotherLimitBeforeTryingAgain) {
  testing::TempDir dir;
  const std::string payload = "record at the edge";
  // One byte too long for the record to fit, so the first log_line() asks for a set-aside.
  const std::string old_content(kLogSizeLimit - line_of(payload).size() + 1, 'o');
  testing::write_file(log_path(dir), old_content);
  auto files = std::make_shared<testing::FaultyFileOps>(dir.path());
  // Fails the first rename, the step that would move the full file to its set-aside name.
  files->fail(testing::FileOp::Rename, 1, std::errc::device_or_resource_busy);
  RotatingFileSink sink(dir.path(), files, fixed_clock(kNow));

  ::testing::internal::CaptureStderr();
  log_line(sink, payload);
  log_line(sink, "one more");
  const std::string notes = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(notes.find("cannot set the file aside: Device or resource busy"), std::string::npos) << notes;
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"morvane-launcher.log"});
  // Nothing is lost when the set-aside fails: both records are appended to the old file although
  // it is now past the limit.
  EXPECT_TRUE(read(log_path(dir)) == old_content + line_of(payload) + line_of("one more"));
  EXPECT_EQ(files->calls(testing::FileOp::Rename), 1u) << "not tried again before another limit's worth";
  EXPECT_EQ(files->calls(testing::FileOp::RenameUnflushed), 0u) << "the set-aside is flushed into the folder";
}

TEST(RotatingFileSink, AFullDiskDropsRecordsQuietlyUntilThereIsRoomAgain) {
  testing::TempDir dir;
  auto files = std::make_shared<testing::FaultyFileOps>(dir.path());
  files->fill_disk_after(0);
  RotatingFileSink sink(dir.path(), files, fixed_clock(kNow));

  ::testing::internal::CaptureStderr();
  log_line(sink, "lost one");
  log_line(sink, "lost two");
  const std::string notes = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(notes.find("cannot write: No space left on device"), std::string::npos) << notes;
  // Two records were lost but only one note was written, so a full disk does not flood standard
  // error.
  EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 1) << notes;

  files->clear_faults();
  log_line(sink, "kept");
  // The file holds only the new line; records lost while the disk was full are not written later.
  EXPECT_EQ(read(log_path(dir)), line_of("kept"));
}

}  // namespace
}  // namespace morvane::log
