/*
 * Counts jobs from before they are posted until their wake-up has returned, so destruction can
 * wait for them.
 */
#include "engine/download/blocking_jobs.hpp"

namespace morvane::updater {

BlockingJobs::~BlockingJobs() {
  std::unique_lock lock(mutex_);
  all_done_.wait(lock, [&] { return running_ == 0; });
}

void BlockingJobs::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  pool_.post([this, job = std::move(job)] {
    job();
    if (before_wakeup_) before_wakeup_();
    // Held through the wake-up and the notification, so the destructor cannot return while either
    // still runs.
    std::lock_guard lock(mutex_);
    wake_();
    if (--running_ == 0) all_done_.notify_all();
  });
}

}  // namespace morvane::updater
