#pragma once
// An EventSink that records every event, for tests that check what the page
// would have been told.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract/page_contract.hpp"
#include "launcher/events.hpp"

namespace morvane::testing {

/// Fails the running test when the back end emits an event that the page
/// contract does not name: the page would never listen for it.
inline void expect_contract_event(std::string_view name) {
  EXPECT_NE(std::find(contract::kEvents.begin(), contract::kEvents.end(), name), contract::kEvents.end())
      << name << " is not an event of contract/page_contract.json";
}

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view name, Json payload) noexcept override {
    expect_contract_event(name);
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
