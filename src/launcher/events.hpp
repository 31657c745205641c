#pragma once
// Events pushed to the page, and the ProgressSink that turns the update
// engine's reports into them. The event names (events::kPhase, ...) come
// with the page contract (contract/page_contract.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contract/page_contract.hpp"
#include "engine/progress.hpp"
#include "foundation/json.hpp"

namespace morvane {

/// The only way back to the page; the window and the command line each
/// implement it. emit() must never block on the page and never fail: an
/// event that cannot be delivered is dropped.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, Json payload) noexcept = 0;
};

namespace events {

// Payloads, members in the order the page expects them.
Json phase_payload(contract::Phase phase);
Json scan_payload(std::uint64_t checked, std::uint64_t total);
Json progress_payload(const ProgressRecord& record);
Json speed_payload(const SpeedRecord& record);
Json self_update_payload(std::uint64_t downloaded_bytes, std::uint64_t total_bytes);
Json game_started_payload(std::uint64_t running);
Json game_exited_payload(std::uint64_t running, std::optional<std::int32_t> exit_code, std::uint64_t ran_for_ms);

}  // namespace events

/// The ProgressSink of a running application: each report becomes its event.
class EventProgressSink final : public ProgressSink {
 public:
  explicit EventProgressSink(EventSink& sink) : sink_(sink) {}

  void phase(contract::Phase phase) override;
  void scan(std::uint64_t checked, std::uint64_t total) override;
  void progress(const ProgressRecord& record) override;
  void speed(const SpeedRecord& record) override;

 private:
  EventSink& sink_;
};

}  // namespace morvane
