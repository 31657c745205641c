/*
 * Checks how a process ID is read from a launcher's argument list: the argument after the first
 * exact `--wait-pid` must be, as a whole, a decimal number that fits 32 bits, and otherwise the
 * result is empty.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher/selfupdate/handover.hpp"

namespace morvane::selfupdate {
namespace {

TEST(WaitPidArgument, OnlyAnUnsignedDecimalAfterTheFirstFlagCounts) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::uint32_t> pid;
  };
  // 4294967295 is the largest 32-bit value and is kept; 4294967296 gives nothing instead of
  // wrapping to 0. A single plus sign and leading zeros are allowed, so "+12" and "0012" both give
  // 12, but a blank or letter spoils the whole argument.
  const Case cases[] = {
      {{"launcher", "--wait-pid", "1234"}, 1234},
      {{"launcher", "--wait-pid", "+12"}, 12},
      {{"launcher", "--wait-pid", "0012"}, 12},
      {{"launcher", "--wait-pid", "4294967295"}, 4294967295u},
      {{"--wait-pid", "77"}, 77},  // the program path is searched too
      {{"launcher", "--other", "--wait-pid", "5", "trailing"}, 5},
      {{"launcher"}, std::nullopt},
      {{"launcher", "--wait-pid"}, std::nullopt},
      {{"launcher", "--wait-pid", ""}, std::nullopt},
      {{"launcher", "--wait-pid", "abc"}, std::nullopt},
      {{"launcher", "--wait-pid", "12a"}, std::nullopt},
      {{"launcher", "--wait-pid", "0x1F"}, std::nullopt},
      {{"launcher", "--wait-pid", "-5"}, std::nullopt},
      {{"launcher", "--wait-pid", "+"}, std::nullopt},
      {{"launcher", "--wait-pid", "-"}, std::nullopt},
      {{"launcher", "--wait-pid", "++12"}, std::nullopt},
      {{"launcher", "--wait-pid", " 12"}, std::nullopt},
      {{"launcher", "--wait-pid", "12 "}, std::nullopt},
      {{"launcher", "--wait-pid", "4294967296"}, std::nullopt},
      {{"launcher", "--wait-pid", "99999999999999999999999"}, std::nullopt},
      {{"launcher", "--wait-pid=12"}, std::nullopt},
      {{"launcher", "--WAIT-PID", "12"}, std::nullopt},
      // Only the first flag is looked at, and it is followed by a non-number.
      {{"launcher", "--wait-pid", "--wait-pid", "12"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string joined;
    // Brackets make empty arguments and stray blanks visible in a failure, as in
    // [launcher][--wait-pid][12 ].
    for (const auto& argument : c.arguments) joined += "[" + argument + "]";
    SCOPED_TRACE(joined);
    // Comparing optionals keeps "no ID" distinct from an ID of 0.
    EXPECT_EQ(wait_pid_argument(c.arguments), c.pid);
  }
}

}  // namespace
}  // namespace morvane::selfupdate
