#pragma once
// How the update engine reports its progress: data (records), never display
// text. The launcher turns each report into an event for the page.

#include <cstdint>
#include <optional>
#include <string>

#include "contract/page_contract.hpp"

namespace morvane {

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

/// How the planner, downloader and orchestration report, without knowing
/// about the page. Shared by all tasks of one operation, so
/// implementations are thread-safe.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void phase(contract::Phase phase) = 0;
  virtual void scan(std::uint64_t checked, std::uint64_t total) = 0;
  virtual void progress(const ProgressRecord& record) = 0;
  virtual void speed(const SpeedRecord& record) = 0;
};

}  // namespace morvane
