#include <gtest/gtest.h>

#include <latch>

#include "core/runtime.hpp"

namespace morvane {
namespace {

TEST(TaskPool, ALongTaskDoesNotStarveLaterOnes) {
  TaskPool pool(8);
  std::promise<void> finish_long;
  auto long_done = pool.submit([&] { finish_long.get_future().wait(); });
  // Would deadlock if the pool waited for the long task before starting this one.
  auto quick = pool.submit([] { return 42; });
  EXPECT_EQ(quick.get(), 42);
  finish_long.set_value();
  long_done.get();
}

TEST(TaskPool, NeverRunsMoreThanItsLimitAtOnce) {
  TaskPool pool(2);
  std::atomic<int> running{0}, peak{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 20; ++i) {
    done.push_back(pool.submit([&] {
      int now = ++running;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::yield();
      --running;
    }));
  }
  for (auto& f : done) f.get();
  EXPECT_LE(peak.load(), 2);
}

TEST(TaskPool, AnEscapingTaskBecomesOtherNamingTheWork) {
  TaskPool pool(1);
  auto future = pool.submit([]() -> Result<int> { throw std::runtime_error("disk vanished"); });
  auto result = join_task(future, "install task");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "other");
  EXPECT_EQ(result.error().message(), "install task failed: disk vanished");
}

TEST(TaskPool, DestructionWaitsForQueuedWork) {
  std::atomic<int> ran{0};
  {
    TaskPool pool(1);
    for (int i = 0; i < 10; ++i) pool.post([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 10);
}

}  // namespace
}  // namespace morvane
