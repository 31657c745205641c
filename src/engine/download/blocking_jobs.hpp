#pragma once
// The file work of one download batch that may block for long (reading a
// partial file back, flushing, verifying), run on the blocking pool while
// the batch's thread keeps driving the transfers.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "foundation/error.hpp"
#include "foundation/task_pool.hpp"

namespace morvane::updater {

class BlockingJobs {
 public:
  /// Jobs run on `pool`; `wake` rouses the batch's thread after each job;
  /// `before_wakeup` (may be empty) runs just before it, for tests.
  BlockingJobs(TaskPool& pool, std::function<void()> wake, std::function<void()> before_wakeup)
      : pool_(pool), wake_(std::move(wake)), before_wakeup_(std::move(before_wakeup)) {}
  BlockingJobs(const BlockingJobs&) = delete;
  BlockingJobs& operator=(const BlockingJobs&) = delete;
  /// Waits for every job, its wake-up included.
  ~BlockingJobs();

  /// Runs `work` (returning Result<T>) on the pool. The result is
  /// stored before the batch's thread is woken, so a woken thread finds it
  /// ready, and may then end the batch at once: the wake-up still counts as
  /// running work, which the destructor waits for, so that it never
  /// touches transfers already gone.
  template <class T, class Work>
  std::future<Result<T>> submit(Work work) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    // The pool takes copyable tasks; the work may own a file.
    auto shared_work = std::make_shared<Work>(std::move(work));
    post([promise, shared_work] {
      try {
        promise->set_value((*shared_work)());
      } catch (...) {
        promise->set_value(std::unexpected(LauncherError::io("background task failed")));
      }
    });
    return future;
  }

 private:
  void post(std::function<void()> job);

  TaskPool& pool_;
  std::function<void()> wake_;
  std::function<void()> before_wakeup_;
  std::mutex mutex_;
  std::condition_variable all_done_;
  std::size_t running_ = 0;
};

}  // namespace morvane::updater
