#pragma once
// What a signed release pointer must promise beyond its signature, so that
// a server holding an old but genuinely signed pointer can neither roll an
// installation back nor keep it on an old release for ever.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/release/manifest.hpp"
#include "foundation/error.hpp"

namespace morvane::updater {

/// invalid-manifest "latest.json: …" when the pointer announces another
/// channel than `channel`, the one this launcher follows (a pointer
/// genuinely signed for another channel served in its place), names no
/// manifest digest, has no positive sequence or a lower one than
/// `highest_accepted` on its channel (an older pointer replayed), or has no
/// valid expiry or one more than signing::kExpiryGrace before `now` (a frozen
/// release).
Result<void> check_signed_pointer(const LatestInfo& pointer, std::string_view channel,
                                  std::optional<std::uint64_t> highest_accepted,
                                  std::chrono::system_clock::time_point now);

/// The channel a pointer announces: its own, else kDefaultChannel.
std::string_view channel_of(const LatestInfo& pointer);

/// invalid-manifest when a signed pointer's manifest belongs to another
/// channel than the pointer announces (a manifest naming none belongs to
/// kDefaultChannel, as a pointer naming none does).
Result<void> check_manifest_channel(const GameManifest& manifest, const LatestInfo& pointer);

}  // namespace morvane::updater
