#pragma once
// Events pushed to the page, and the ProgressSink that turns the update
// engine's reports into them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

inline constexpr std::string_view kPhase = "launcher://phase";
inline constexpr std::string_view kScan = "launcher://scan";
inline constexpr std::string_view kProgress = "launcher://progress";
inline constexpr std::string_view kSpeed = "launcher://speed";
inline constexpr std::string_view kSelfUpdate = "launcher://self-update";
inline constexpr std::string_view kGameStarted = "launcher://game-started";
inline constexpr std::string_view kGameExited = "launcher://game-exited";

}  // namespace events

namespace events {

// Payloads, members in the order the page expects them.
Json phase_payload(std::string_view phase);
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

  void phase(std::string_view name) override;
  void scan(std::uint64_t checked, std::uint64_t total) override;
  void progress(const ProgressRecord& record) override;
  void speed(const SpeedRecord& record) override;

 private:
  EventSink& sink_;
};

}  // namespace morvane
