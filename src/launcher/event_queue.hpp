#pragma once
// An EventSink that never blocks its caller: events are queued and handed,
// in the order they were emitted, to a delivery function on one thread of
// their own. The window and the command line wrap their slow transports
// (the web view, a pipe on standard output) in it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/events.hpp"

namespace morvane {

class EventQueue final : public EventSink {
 public:
  using Deliver = std::function<void(const std::string& name, const Json& payload)>;

  explicit EventQueue(Deliver deliver);
  /// Delivers what is still queued, then stops the delivery thread.
  ~EventQueue() override;
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  void emit(std::string_view name, Json payload) noexcept override;

  /// Waits until every event emitted before this call has been delivered.
  void drain();

 private:
  void run();

  Deliver deliver_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::pair<std::string, Json>> pending_;
  bool delivering_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace morvane
