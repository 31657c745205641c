#pragma once
// Where commands and heavy file work run. Long operations are plain
// sequential code that occupies its thread for minutes, so a fixed-size
// pool could be starved by one update while the page asks for the game
// status: the pool grows a thread whenever no worker is idle, and idle
// workers retire after a while.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "foundation/error.hpp"

namespace morvane {

class TaskPool {
 public:
  explicit TaskPool(std::size_t max_threads, std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
  /// Waits for queued and running tasks to finish, and for every worker
  /// thread to have ended (its thread-local state gone with it), so that
  /// nothing of the pool outlives it.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  /// Queues a task; it starts at once unless max_threads tasks are running.
  void post(std::function<void()> task);

  /// Workers waiting for a task (for tests that need a pool gone idle).
  std::size_t idle_threads();

  /// Runs `work` on the pool; the future carries its value or its exception.
  template <class Work>
  auto submit(Work work) -> std::future<std::invoke_result_t<Work>> {
    using Value = std::invoke_result_t<Work>;
    auto task = std::make_shared<std::packaged_task<Value()>>(std::move(work));
    auto future = task->get_future();
    post([task] { (*task)(); });
    return future;
  }

 private:
  void work();
  /// Joins the workers that retired since the last call. Called without
  /// the lock.
  void join_retired();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  /// Every worker not yet joined, by its id; a retiring worker moves its
  /// own thread to retired_, to be joined by whoever comes next.
  std::map<std::thread::id, std::thread> workers_;
  std::vector<std::thread> retired_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

/// Where a program's work runs: one pool for command calls, one for
/// blocking file work (scanning, hashing, downloads' file work, installing,
/// recording state). Each program's main() owns one and hands it down;
/// destroying it waits for every task still queued or running.
struct Runtime {
  TaskPool commands{64};
  TaskPool blocking{512};
};

/// Waits for a blocking task and turns its escape (an exception: the task
/// ended abnormally) into `other` with "{what} failed: {reason}", for
/// example "install task failed: ...".
template <class T>
Result<T> join_task(std::future<Result<T>>& future, std::string_view what) {
  try {
    return future.get();
  } catch (const std::exception& error) {
    return std::unexpected(LauncherError::other(std::string(what) + " failed: " + error.what()));
  } catch (...) {
    return std::unexpected(LauncherError::other(std::string(what) + " failed: unknown error"));
  }
}

}  // namespace morvane
