#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <string>

#include "platform/single_instance.hpp"
#include "support/temp_dir.hpp"

namespace morvane::platform {
namespace {

using namespace std::chrono_literals;

bool request_waiting(const SingleInstance& first) {
  pollfd watch{first.listening_descriptor(), POLLIN, 0};
  return ::poll(&watch, 1, 10'000) == 1;
}

TEST(SingleInstance, TheSecondCopyReachesTheFirstAndTheLockDiesWithItsHolder) {
  testing::TempDir dir;
  const auto folder = dir.path() / "data";
  {
    SingleInstance first = SingleInstance::claim(folder, "instance");
    ASSERT_TRUE(first.first());
    ASSERT_GE(first.listening_descriptor(), 0);
    EXPECT_EQ(first.take_requests(), 0) << "nothing waits yet";

    SingleInstance second = SingleInstance::claim(folder, "instance");
    EXPECT_FALSE(second.first());
    EXPECT_EQ(second.listening_descriptor(), -1);
    ASSERT_TRUE(second.ask_first_to_show(5s));
    ASSERT_TRUE(second.ask_first_to_show(5s));
    ASSERT_TRUE(request_waiting(first));
    EXPECT_EQ(first.take_requests(), 2);
  }
  // The first copy is gone (as after a crash, its socket file stays): the
  // next start is the first again and listens anew.
  SingleInstance next = SingleInstance::claim(folder, "instance");
  EXPECT_TRUE(next.first());
  SingleInstance later = SingleInstance::claim(folder, "instance");
  ASSERT_TRUE(later.ask_first_to_show(5s));
  ASSERT_TRUE(request_waiting(next));
  EXPECT_EQ(next.take_requests(), 1);
}

TEST(SingleInstance, AFolderTooDeepForASocketAddressStillWorks) {
  testing::TempDir dir;
  const auto folder = dir.path() / std::string(60, 'a') / std::string(60, 'b');
  SingleInstance first = SingleInstance::claim(folder, "instance");
  ASSERT_GE(first.listening_descriptor(), 0);
  SingleInstance second = SingleInstance::claim(folder, "instance");
  ASSERT_FALSE(second.first());
  ASSERT_TRUE(second.ask_first_to_show(5s));
  ASSERT_TRUE(request_waiting(first));
  EXPECT_EQ(first.take_requests(), 1);
}

TEST(SingleInstance, ACopyThatCannotUseTheFolderStartsAnyway) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "file", "not a folder");
  SingleInstance alone = SingleInstance::claim(dir.path() / "file", "instance");
  EXPECT_TRUE(alone.first());
  EXPECT_EQ(alone.listening_descriptor(), -1);
}

}  // namespace
}  // namespace morvane::platform
