#include "launcher/event_queue.hpp"

#include <exception>

#include "foundation/log.hpp"

namespace morvane {

EventQueue::EventQueue(Deliver deliver) : deliver_(std::move(deliver)), worker_([this] { run(); }) {}

EventQueue::~EventQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void EventQueue::emit(std::string_view name, Json payload) noexcept {
  try {
    {
      std::lock_guard lock(mutex_);
      pending_.emplace_back(std::string(name), std::move(payload));
    }
    wake_.notify_one();
  } catch (...) {
    // Out of memory while queueing: the event is dropped, the caller goes on.
    log::warn(log::target::kRoot, "event {} dropped: it could not be queued", name);
  }
}

void EventQueue::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return pending_.empty() && !delivering_; });
}

void EventQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, and everything was delivered
    auto [name, payload] = std::move(pending_.front());
    pending_.pop_front();
    delivering_ = true;
    lock.unlock();
    try {
      deliver_(name, payload);
    } catch (const std::exception& error) {
      // A failed delivery (page gone, pipe closed) is not the producer's problem.
      log::warn(log::target::kRoot, "event {} not delivered: {}", name, error.what());
    } catch (...) {
      log::warn(log::target::kRoot, "event {} not delivered", name);
    }
    lock.lock();
    delivering_ = false;
    if (pending_.empty()) idle_.notify_all();
  }
}

}  // namespace morvane
