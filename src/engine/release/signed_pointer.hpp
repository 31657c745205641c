#pragma once
// What a signed release pointer must promise beyond its signature, so that
// a server holding an old but genuinely signed pointer can neither roll an
// installation back nor keep it on an old release for ever.

#include <chrono>
#include <cstdint>
#include <optional>

#include "engine/release/manifest.hpp"
#include "foundation/error.hpp"

namespace morvane::updater {

/// How long after `expires` a pointer is still accepted: players' clocks
/// are not exact, and a publisher renewing late should not lock them out.
inline constexpr std::chrono::hours kExpiryGrace{24};

/// invalid-manifest "latest.json: …" when the pointer names no manifest
/// digest, has no positive sequence or a lower one than `highest_accepted`
/// (an older pointer replayed), or has no valid expiry or one more than
/// kExpiryGrace before `now` (a frozen release).
Result<void> check_signed_pointer(const LatestInfo& pointer, std::optional<std::uint64_t> highest_accepted,
                                  std::chrono::system_clock::time_point now);

}  // namespace morvane::updater
