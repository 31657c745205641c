#pragma once
// The line format shared by every destination of the log facility, and the
// time stamp that names a set-aside log file. Code that writes log lines
// uses foundation/log.hpp, not this header.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/formatter.h>

namespace morvane::log {

using SystemTime = std::chrono::system_clock::time_point;
using Clock = std::function<SystemTime()>;

/// Appends "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n" to `out`, the
/// time in UTC and truncated to the second. The target is the record's
/// logger name; LEVEL is ERROR, WARN or INFO (DEBUG and TRACE for the
/// records that are normally dropped).
void append_line(spdlog::memory_buf_t& out, const spdlog::details::log_msg& msg);

/// The formatter every sink of the facility uses, so that a record reads
/// the same on the console and in the file.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;
};

/// The time stamp in a set-aside file's name: "YYYY-MM-DD_HH-MM-SS.mmm" in
/// UTC. Fixed width, so sorting stamps as text sorts them by time.
std::string set_aside_stamp(SystemTime time);

/// True when `text` has exactly the shape set_aside_stamp() produces.
bool is_set_aside_stamp(std::string_view text) noexcept;

}  // namespace morvane::log
