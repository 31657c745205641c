#pragma once
// What a signed launcher descriptor must promise beyond its signature: the
// program it is for, so that one program's genuine descriptor cannot swap
// the other program in, and a sequence and an expiry, so that an older
// descriptor cannot be replayed nor an old one served for ever.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/config.hpp"
#include "launcher/selfupdate/launcher_release.hpp"

namespace morvane::selfupdate {

/// How a descriptor names each program: "window" (morvane-launcher) and
/// "command-line" (morvane).
std::string_view program_name(config::Program program);

/// Why a signed descriptor is refused for `program`, or nothing: it names
/// no program or another one, or fails the promises of signing::staleness
/// against `highest_accepted`.
std::optional<std::string> descriptor_refusal(const LatestLauncher& latest, config::Program program,
                                              std::optional<std::uint64_t> highest_accepted,
                                              std::chrono::system_clock::time_point now);

}  // namespace morvane::selfupdate
