#pragma once
// Figures as people read them on a terminal: sizes in MB/GB, speeds,
// durations. Pure functions; no locale.

#include <cstdint>
#include <string>

namespace morvane::cli {

/// "0 B", "512 B", "1.5 KB", "12.3 MB", "4.07 GB" (binary units: 1 MB is
/// 1,048,576 bytes, the unit the launcher's own messages use).
std::string format_bytes(std::uint64_t bytes);

/// format_bytes followed by "/s".
std::string format_speed(std::uint64_t bytes_per_second);

/// "45 s", "3 min 05 s", "2 h 07 min".
std::string format_duration(std::uint64_t seconds);

/// Whole percent of done/total, 0..100; 100 when total is 0.
unsigned percent_of(std::uint64_t done, std::uint64_t total);

}  // namespace morvane::cli
