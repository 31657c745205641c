#pragma once
// Internet date-times (RFC 3339), as release pointers carry them.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::util {

/// "2026-12-15T22:44:33Z", "2026-12-15T23:44:33.5+01:00" and the like, as a
/// point in time (fractions of a second are dropped). Absent for anything
/// that is not a complete, valid date-time with a zone.
std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view text);

/// A point in time written in UTC: "2026-12-15T22:44:33Z".
std::string format_rfc3339(std::chrono::sys_seconds time);

}  // namespace morvane::util
