#include "foundation/task_pool.hpp"

namespace morvane {

TaskPool::TaskPool(std::size_t max_threads, std::chrono::milliseconds idle_limit)
    : max_threads_(max_threads), idle_limit_(idle_limit) {}

TaskPool::~TaskPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_done_.wait(lock, [&] { return threads_ == 0; });
}

void TaskPool::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // An idle worker counts as idle until it has woken and taken a task, so
  // each queued task needs an idle worker of its own: two tasks posted
  // before one woken worker runs must not both wait for it.
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
  } else if (threads_ < max_threads_) {
    ++threads_;
    std::thread([this] { work(); }).detach();
  }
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
    } catch (...) {
      // post() callers own their errors; submit() carries them in the future.
    }
    lock.lock();
  }
  if (--threads_ == 0) all_done_.notify_all();
}

// Never destroyed: when the process ends, running work is abandoned with it
// rather than waited for.
TaskPool& command_pool() {
  static auto* pool = new TaskPool(64);
  return *pool;
}

TaskPool& blocking_pool() {
  static auto* pool = new TaskPool(512);
  return *pool;
}

}  // namespace morvane
