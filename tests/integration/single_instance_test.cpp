#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "platform/single_instance.hpp"
#include "support/temp_dir.hpp"

namespace morvane::platform {
namespace {

using namespace std::chrono_literals;

/// Counts the show requests a first copy answers, for the test to wait on.
/// Declared before the instances it counts for, so it outlives them.
class ShowRequests {
 public:
  std::function<void()> counter() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  /// Waits (generously bounded) until `count` requests came.
  bool wait_for(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(SingleInstance, TheSecondCopyReachesTheFirstAndTheLockDiesWithItsHolder) {
  testing::TempDir dir;
  const auto folder = dir.path() / "data";
  ShowRequests to_first;
  ShowRequests to_second;
  {
    SingleInstance first = SingleInstance::claim(folder, "instance");
    ASSERT_TRUE(first.first());

    SingleInstance second = SingleInstance::claim(folder, "instance");
    EXPECT_FALSE(second.first());
    second.answer_show_requests(to_second.counter());
    ASSERT_TRUE(second.ask_first_to_show(5s));
    ASSERT_TRUE(second.ask_first_to_show(5s));
    // Requests made before the first copy answers wait for it.
    first.answer_show_requests(to_first.counter());
    ASSERT_TRUE(to_first.wait_for(2));
  }
  // Both copies are gone, and with them their answering: nothing more came.
  EXPECT_EQ(to_first.count(), 2);
  EXPECT_EQ(to_second.count(), 0) << "a later copy answers nobody";

  // The first copy is gone (as after a crash, its socket file stays): the
  // next start is the first again and listens anew.
  ShowRequests to_next;
  SingleInstance next = SingleInstance::claim(folder, "instance");
  EXPECT_TRUE(next.first());
  next.answer_show_requests(to_next.counter());
  SingleInstance later = SingleInstance::claim(folder, "instance");
  ASSERT_TRUE(later.ask_first_to_show(5s));
  ASSERT_TRUE(to_next.wait_for(1));
}

TEST(SingleInstance, AFolderTooDeepForASocketAddressStillWorks) {
  testing::TempDir dir;
  const auto folder = dir.path() / std::string(60, 'a') / std::string(60, 'b');
  ShowRequests to_first;
  SingleInstance first = SingleInstance::claim(folder, "instance");
  first.answer_show_requests(to_first.counter());
  SingleInstance second = SingleInstance::claim(folder, "instance");
  ASSERT_FALSE(second.first());
  ASSERT_TRUE(second.ask_first_to_show(5s));
  ASSERT_TRUE(to_first.wait_for(1));
}

TEST(SingleInstance, ACopyThatCannotUseTheFolderStartsAnyway) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "file", "not a folder");
  ShowRequests to_alone;
  {
    SingleInstance alone = SingleInstance::claim(dir.path() / "file", "instance");
    EXPECT_TRUE(alone.first());
    alone.answer_show_requests(to_alone.counter());
    EXPECT_FALSE(SingleInstance::claim(dir.path() / "file", "instance").ask_first_to_show(0ms))
        << "nothing listens for it";
  }
  EXPECT_EQ(to_alone.count(), 0);
}

}  // namespace
}  // namespace morvane::platform
