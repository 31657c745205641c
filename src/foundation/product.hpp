#pragma once
// The product's identity and built-in constants, kept in one place.

#include <string_view>

namespace morvane::product {

inline constexpr std::string_view kName = "Morvane Launcher";
inline constexpr std::string_view kVersion = "0.0.3";
inline constexpr std::string_view kUserAgent = "MorvaneLauncher/0.0.3";
inline constexpr std::string_view kAppIdentifier = "com.brenikmorvane.launcher";
inline constexpr std::string_view kGameName = "Brenik Morvane";

/// Host of the game's distribution server (release pointer, manifest,
/// server status, launcher release descriptor).
inline constexpr std::string_view kDistributionHost = "dist.brenikmorvane.com";
/// How a signed launcher descriptor names the program it is for: the
/// window (morvane-launcher) or the command line (morvane).
inline constexpr std::string_view kWindowProgram = "window";
inline constexpr std::string_view kCommandLineProgram = "command-line";
/// Host of the product's web site (news feed, home page).
inline constexpr std::string_view kWebsiteHost = "www.brenikmorvane.com";

}  // namespace morvane::product
