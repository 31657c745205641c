#pragma once
// Events pushed to the page, and the reporting interface of the update
// machinery. The engine reports data (records), never display text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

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

/// Where a download stands; downloaded never exceeds total in the event.
struct ProgressRecord {
  std::string current_file;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t files_done = 0;
  std::uint64_t total_files = 0;
};

struct SpeedRecord {
  std::uint64_t bytes_per_second = 0;
  std::optional<std::uint64_t> eta_seconds;  ///< absent when there is no estimate
};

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

/// How the planner, downloader and orchestration report, without knowing
/// about the page. Shared by all tasks of one operation, so
/// implementations are thread-safe.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void phase(std::string_view name) = 0;
  virtual void scan(std::uint64_t checked, std::uint64_t total) = 0;
  virtual void progress(const ProgressRecord& record) = 0;
  virtual void speed(const SpeedRecord& record) = 0;
};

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
