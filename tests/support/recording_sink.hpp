#pragma once
// An EventSink that records every event, for tests that check what the page
// would have been told.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "launcher/events.hpp"

namespace morvane::testing {

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view name, Json payload) noexcept override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), std::move(payload));
  }

  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  /// The payloads of one event, in emission order.
  std::vector<Json> payloads(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [event, payload] : events_) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace morvane::testing
