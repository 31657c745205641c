#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/task_pool.hpp"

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

/// Lets `count` tasks of a pool finish and waits until its workers are
/// idle again: the pool's history before the next tasks arrive.
void go_idle(TaskPool& pool, std::size_t count) {
  std::latch all(static_cast<std::ptrdiff_t>(count));
  std::vector<std::future<void>> done;
  for (std::size_t i = 0; i < count; ++i) done.push_back(pool.submit([&] { all.arrive_and_wait(); }));
  for (auto& f : done) f.get();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pool.idle_threads() < count && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  ASSERT_EQ(pool.idle_threads(), count);
}

/// Tasks that wait for each other: each arrives, then waits (bounded) until
/// all have arrived. Only tasks that run at the same time all meet.
class Rendezvous {
 public:
  explicit Rendezvous(std::size_t count) : count_(count) {}
  /// True when every task arrived while this one waited.
  bool meet() {
    std::unique_lock lock(mutex_);
    if (++arrived_ == count_) met_.notify_all();
    return met_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= count_; });
  }

 private:
  const std::size_t count_;
  std::mutex mutex_;
  std::condition_variable met_;
  std::size_t arrived_ = 0;
};

TEST(TaskPool, TasksPostedTogetherRunTogetherWhateverThePoolDidBefore) {
  // Idle workers before, and tasks that can only all meet when they run at
  // once (four hash jobs, or one long update beside a short call).
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 2}, {1, 2}, {1, 4}, {2, 4}, {3, 4}, {5, 4}};
  for (const auto& [idle, together] : cases) {
    SCOPED_TRACE(std::to_string(idle) + " idle, " + std::to_string(together) + " together");
    TaskPool pool(8);
    if (idle > 0) go_idle(pool, idle);
    Rendezvous rendezvous(together);
    std::vector<std::future<bool>> met;
    for (std::size_t i = 0; i < together; ++i) met.push_back(pool.submit([&] { return rendezvous.meet(); }));
    for (auto& f : met) EXPECT_TRUE(f.get()) << "tasks ran one after another";
  }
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
