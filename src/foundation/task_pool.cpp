#include "foundation/task_pool.hpp"

#include "foundation/log.hpp"

namespace morvane {

TaskPool::TaskPool(std::size_t max_threads, std::chrono::milliseconds idle_limit)
    : max_threads_(max_threads), idle_limit_(idle_limit) {}

TaskPool::~TaskPool() {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    all_done_.wait(lock, [&] { return threads_ == 0; });
  }
  // A worker that has counted itself out may still be ending (its
  // thread-local destructors run after it leaves work()): joined here, it
  // can neither touch the pool nor race the process's exit.
  join_retired();
}

void TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // An idle worker counts as idle until it has woken and taken a task, so
    // each queued task needs an idle worker of its own: two tasks posted
    // before one woken worker runs must not both wait for it.
    if (idle_ >= queue_.size()) {
      wake_.notify_one();
    } else if (threads_ < max_threads_) {
      ++threads_;
      std::thread worker([this] { work(); });
      const auto id = worker.get_id();
      workers_.emplace(id, std::move(worker));
    }
  }
  join_retired();
}

void TaskPool::join_retired() {
  std::vector<std::thread> retired;
  {
    std::lock_guard lock(mutex_);
    retired.swap(retired_);
  }
  for (std::thread& thread : retired) thread.join();
}

std::size_t TaskPool::idle_threads() {
  std::lock_guard lock(mutex_);
  return idle_;
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      bool woken = wake_.wait_for(lock, idle_limit_, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!woken || queue_.empty()) break;  // idle too long, or stopping with nothing left
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& error) {
      // submit() carries a task's escape in its future; only a task posted
      // bare gets here, and its caller asked for no answer.
      log::warn(log::target::kRoot, "a background task ended abnormally: {}", error.what());
    } catch (...) {
      log::warn(log::target::kRoot, "a background task ended abnormally");
    }
    lock.lock();
  }
  // The lock is held from emplace in post() to here, so the worker's own
  // entry is there to be moved.
  auto self = workers_.find(std::this_thread::get_id());
  retired_.push_back(std::move(self->second));
  workers_.erase(self);
  if (--threads_ == 0) all_done_.notify_all();
}

}  // namespace morvane
