#pragma once
// What a signed document promises about its age, beyond its signature, so
// that a server holding an old but genuinely signed copy can neither roll a
// program back nor keep it on an old release for ever: a sequence that only
// grows, and an expiry.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::signing {

/// How long after its expiry a document is still accepted: players' clocks
/// are not exact, and a publisher renewing late should not lock them out.
inline constexpr std::chrono::hours kExpiryGrace{24};

struct Freshness {
  /// Raised by each publication; absent unless a positive integer.
  std::optional<std::uint64_t> sequence;
  /// When the document stops being current (RFC 3339, UTC).
  std::optional<std::string> expires;
};

/// What a document is called in refusals: "release pointer" and the
/// "release" it announces, or "launcher descriptor" and "launcher release".
struct DocumentNames {
  std::string_view document;
  std::string_view subject;
};

/// Why `promised` is refused, or nothing: it carries no positive sequence,
/// a lower one than `highest_accepted` (an older document replayed), no
/// valid expiry, or one more than kExpiryGrace before `now` (a frozen
/// release).
std::optional<std::string> staleness(const Freshness& promised, std::optional<std::uint64_t> highest_accepted,
                                     std::chrono::system_clock::time_point now, const DocumentNames& names);

}  // namespace morvane::signing
