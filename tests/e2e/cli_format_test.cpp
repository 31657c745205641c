// The command line's own pieces: human figures, the exit status of an
// answer, and the progress bar's line.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/exit_codes.hpp"
#include "cli/human_format.hpp"
#include "cli/progress_view.hpp"

namespace morvane::cli {
namespace {

TEST(HumanFormat, SizesDurationsAndPercents) {
  struct SizeCase {
    std::uint64_t bytes;
    const char* text;
  };
  // Figures show three significant digits from KB upwards: 1.00, 10.0, 150. The unit is chosen
  // before rounding, so 1048575, one byte short of a megabyte, reads 1024 KB and not 1.00 MB.
  for (const auto& [bytes, text] : std::vector<SizeCase>{{0, "0 B"},
                                                         {1023, "1023 B"},
                                                         {1024, "1.00 KB"},
                                                         {1536000, "1.46 MB"},
                                                         {10 * 1048576ull, "10.0 MB"},
                                                         {1048575, "1024 KB"},
                                                         {150ull * 1073741824, "150 GB"},
                                                         {UINT64_MAX, "16.0 EB"}}) {
    EXPECT_EQ(format_bytes(bytes), text) << bytes;
  }
  struct DurationCase {
    std::uint64_t seconds;
    const char* text;
  };
  // The smaller unit is padded to two digits, and seconds are dropped once there are hours: 7620
  // is 2 * 3600 + 7 * 60.
  for (const auto& [seconds, text] : std::vector<DurationCase>{
           {0, "0 s"}, {59, "59 s"}, {65, "1 min 05 s"}, {3600, "1 h 00 min"}, {7620, "2 h 07 min"}}) {
    EXPECT_EQ(format_duration(seconds), text) << seconds;
  }
  struct PercentCase {
    std::uint64_t done;
    std::uint64_t total;
    unsigned percent;
  };
  // An empty total counts as complete, and more done than the total is held at 100. The last row
  // must round down to 99, and multiplying its done value by 100 in 64 bits would overflow.
  for (const auto& [done, total, percent] : std::vector<PercentCase>{
           {0, 0, 100}, {0, 10, 0}, {5, 10, 50}, {11, 10, 100}, {UINT64_MAX - 1, UINT64_MAX, 99}}) {
    EXPECT_EQ(percent_of(done, total), percent) << done << "/" << total;
  }
}

TEST(ExitCodes, EachClassOfAnswer) {
  struct Case {
    commands::CallAnswer answer;
    int code;
  };
  const auto error = [](const char* code) { return Json{{"code", code}, {"message", "..."}}; };
  // Most errors are objects whose code picks the status. An unknown command is answered with a
  // bare string instead, and that form must map to the usage status.
  for (const auto& [answer, code] : std::vector<Case>{{{true, nullptr}, kExitSuccess},
                                                      {{false, error("network")}, kExitFailure},
                                                      {{false, error("busy")}, kExitRefused},
                                                      {{false, error("game-running")}, kExitRefused},
                                                      {{false, error("cancelled")}, kExitCancelled},
                                                      {{false, Json("command x not found")}, kExitUsage}}) {
    EXPECT_EQ(exit_code_for(answer), code) << answer.value;
  }
}

// A progress payload in which the two byte counts vary and the rest is fixed.
Json progress(std::uint64_t downloaded, std::uint64_t total) {
  return {{"downloadedBytes", downloaded},
          {"totalBytes", total},
          {"currentFile", "data/a.bin"},
          {"filesDone", 0},
          {"totalFiles", 2}};
}

/// Everything a renderer wrote to its (real, temporary) file.
std::string written(std::FILE* file) {
  // The stream was last written to, and C requires a flush or a reposition before it may be read.
  std::fflush(file);
  std::rewind(file);
  std::string text;
  // An int holds EOF apart from the byte 0xFF, which a char could confuse with it.
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

TEST(ProgressBar, FitsTheTerminalAndShowsTheFigures) {
  struct Case {
    int columns;
    bool with_speed;
    std::string line;
  };
  // The bar has 30 cells; 524288 of 1048576 bytes is half, so 15 are filled.
  const std::string bar = "[" + std::string(15, '#') + std::string(15, '.') + "]";
  // The narrow line is 29 characters long for 30 columns, so the last column stays free.
  const std::vector<Case> cases = {
      {100, false, "Downloading " + bar + "  50%  512 KB / 1.00 MB"},
      {100, true, "Downloading " + bar + "  50%  512 KB / 1.00 MB  1.00 MB/s  1 min 05 s left"},
      // Too narrow for a bar: the figures, cut to the width.
      {30, true, "Downloading  50%  512 KB / 1."},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.columns);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ProgressRenderer renderer(ProgressRenderer::Style::Bar, out, test.columns);
    renderer.render("launcher://progress", progress(524288, 1048576));
    if (test.with_speed) renderer.render("launcher://speed", {{"bytesPerSecond", 1048576}, {"etaSeconds", 65}});
    EXPECT_EQ(renderer.bar_line(), test.line);
    // Each redraw returns to the line's start and erases to its end. The speed rows draw more than
    // once, so the check is on the end of the output.
    EXPECT_TRUE(written(out).ends_with("\r\x1b[K" + test.line));
    std::fclose(out);
  }
}

// Of 1000 bytes, 50 and 99 are still below 10 percent, so they add no line after the one for 0.
// The jump to 500 prints one line, not one for each step it passed.
TEST(ProgressLines, OneLinePerTenPercentStepAfterThePhase) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ProgressRenderer renderer(ProgressRenderer::Style::Lines, out, 80);
  renderer.render("launcher://phase", {{"phase", "downloading"}});
  for (std::uint64_t done : {0u, 50u, 99u, 500u, 1000u}) renderer.render("launcher://progress", progress(done, 1000));
  EXPECT_EQ(written(out), "Downloading...\n    0%  0 B of 1000 B\n   50%  500 B of 1000 B\n  100%  1000 B of 1000 B\n");
  std::fclose(out);
}

}  // namespace
}  // namespace morvane::cli
