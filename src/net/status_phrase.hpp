#pragma once
// Standard reason phrases of HTTP status codes, for messages that name a
// server's answer.

#include <string>
#include <string_view>

namespace morvane::net {

/// The standard reason phrase ("Service Unavailable" for 503); empty for a
/// code without one.
std::string_view status_reason_phrase(long status) noexcept;

/// "{code} {phrase}", or "{code} <unknown status code>" when the code has
/// no standard phrase.
std::string describe_status(long status);

}  // namespace morvane::net
