/*
 * Turns byte counts, speeds, durations and progress into short text or a whole percentage, using
 * only the arguments.
 */
#include "cli/human_format.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>

namespace morvane::cli {

std::string format_bytes(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::array<const char*, 6> kUnits{"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Each division moves one unit up: 1536 bytes stay at 1.50 KB, and the largest 64-bit count ends
  // at 16.0 EB.
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  // Three significant figures, without a rounding that shows "1024.0".
  if (value >= 99.95) return fmt::format("{:.0f} {}", value, kUnits[unit]);
  // The limit sits at 9.995 because 9.996 with two decimals would round to 10.00, four figures;
  // here it prints 10.0.
  if (value >= 9.995) return fmt::format("{:.1f} {}", value, kUnits[unit]);
  return fmt::format("{:.2f} {}", value, kUnits[unit]);
}

std::string format_speed(std::uint64_t bytes_per_second) { return format_bytes(bytes_per_second) + "/s"; }

std::string format_duration(std::uint64_t seconds) {
  if (seconds < 60) return fmt::format("{} s", seconds);
  if (seconds < 3600) return fmt::format("{} min {:02} s", seconds / 60, seconds % 60);
  // Leftover seconds are dropped, not rounded: 7679 s gives 2 h 07 min.
  return fmt::format("{} h {:02} min", seconds / 3600, (seconds % 3600) / 60);
}

unsigned percent_of(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 100;
  // Capping done keeps the result within 100 even when more arrived than expected.
  done = std::min(done, total);
  // Wide enough that done * 100 cannot overflow; rounds down, so 100 means done.
  __extension__ using Wide = unsigned __int128;
  // 199 of 200 gives 99, not 100.
  return static_cast<unsigned>(static_cast<Wide>(done) * 100 / total);
}

}  // namespace morvane::cli
