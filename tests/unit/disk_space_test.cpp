/*
 * Checks how much free space an update asks for and when it is refused. bytes_needed takes the
 * download size less what is already staged and adds a fixed margin of 200 MiB; check_disk_space
 * compares that figure with the space available. The last test runs one into the other and reads
 * the resulting message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "engine/install/disk_space.hpp"

namespace morvane::updater {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(DiskSpace, NeededCountsOnlyWhatIsStillToDownload) {
  struct Case {
    std::uint64_t download;
    std::uint64_t staged;
    std::uint64_t needed;
  };
  // With 9 of 10 MiB staged, 1 is left, and the margin makes it 201.
  const Case cases[] = {
      {0, 0, 200 * kMiB},
      {10 * kMiB, 0, 210 * kMiB},
      {10 * kMiB, 9 * kMiB, 201 * kMiB},
      {10 * kMiB, 10 * kMiB, 200 * kMiB},
      {10 * kMiB, 11 * kMiB, 200 * kMiB},  // more staged than planned never lowers the margin
      {kMax - 5, 0, kMax},                 // saturates instead of wrapping
  };
  for (const auto& test : cases) {
    EXPECT_EQ(bytes_needed(test.download, test.staged), test.needed) << test.download << " - " << test.staged;
  }
}

TEST(DiskSpace, RefusesOnlyAKnownShortfall) {
  struct Case {
    std::optional<std::uint64_t> available;
    std::uint64_t needed;
    bool refused;
  };
  // Unknown free space is let through, and so is an exact fit; one byte less is refused.
  const Case cases[] = {
      {std::nullopt, kMax, false},
      {300 * kMiB, 300 * kMiB, false},
      {300 * kMiB - 1, 300 * kMiB, true},
      {kMax, kMax, false},
  };
  for (const auto& test : cases) {
    auto result = check_disk_space(test.available, test.needed);
    EXPECT_EQ(!result, test.refused) << test.needed;
    if (!result) {
      EXPECT_EQ(result.error(), LauncherError::disk_space(test.needed, *test.available));
    }
  }
}

TEST(DiskSpace, FiguresAreWholeMegabytesRemainderDropped) {
  // Needed is 4 + 200 = 204 MiB. One byte below that shows as 203, so the two figures differ.
  auto result = check_disk_space(204 * kMiB - 1, bytes_needed(4 * kMiB, 0));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Not enough disk space: 204 MB needed, 203 MB available");
}

}  // namespace
}  // namespace morvane::updater
