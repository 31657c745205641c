/*
 * Checks the two flags every operation depends on: one that says an operation is running and one
 * that asks it to stop. try_begin_operation either returns a guard, which holds the busy flag
 * until it is destroyed, or nothing. A successful start also clears the cancel flag, which tasks
 * share through a pointer.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "launcher/launcher_state.hpp"

namespace morvane {
namespace {

TEST(LauncherState, OnlyOneOperationAtATimeAndTheFlagIsFreedOnEveryPath) {
  LauncherState state;
  {
    auto first = state.try_begin_operation();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(state.is_busy());
    EXPECT_FALSE(state.try_begin_operation().has_value()) << "a second operation is refused";
    EXPECT_TRUE(state.is_busy()) << "the refusal leaves the flag untouched";
  }
  EXPECT_FALSE(state.is_busy());

  // An operation that ends by throwing frees the flag too.
  try {
    auto guard = state.try_begin_operation();
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state.is_busy());

  // A guard moved into a background task frees the flag when the task ends.
  std::thread task([guard = state.try_begin_operation()] {});
  task.join();
  EXPECT_FALSE(state.is_busy());
}

TEST(LauncherState, ExactlyOneOfManySimultaneousStartsWins) {
  LauncherState state;
  constexpr int kThreads = 8;
  // Holds the threads until all eight are ready, so that the attempts really collide.
  std::barrier start(kThreads);
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  std::vector<std::optional<LauncherState::BusyGuard>> guards(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      if (auto guard = state.try_begin_operation()) {
        ++winners;
        // The winning guard is stored outside the thread. If it died with the thread, the flag
        // would be free again and a late thread could win too. Each thread writes only to its own
        // slot, so no lock is needed.
        guards[static_cast<std::size_t>(i)].emplace(std::move(*guard));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
}

TEST(LauncherState, AStrayCancelNeverCancelsALaterOperation) {
  LauncherState state;
  auto flag = state.cancel_flag();
  state.request_cancel();
  EXPECT_TRUE(flag->load()) << "the flag stays raised while nothing runs";
  auto guard = state.try_begin_operation();
  EXPECT_FALSE(flag->load()) << "the next operation clears it at its start";
  state.request_cancel();
  EXPECT_TRUE(flag->load()) << "tasks holding the shared flag see a cancel during the operation";
}

// Only a start that succeeds may clear the flag; otherwise a refused second attempt would undo the
// cancel meant for the running operation.
TEST(LauncherState, RefusedStartDoesNotClearACancelOfTheRunningOperation) {
  LauncherState state;
  auto running = state.try_begin_operation();
  state.request_cancel();
  EXPECT_FALSE(state.try_begin_operation().has_value());
  EXPECT_TRUE(state.cancel_flag()->load());
}

}  // namespace
}  // namespace morvane
