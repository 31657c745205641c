#pragma once
// Looking for a newer launcher.

#include <chrono>
#include <optional>
#include <string>

#include "engine/signing/trusted_keys.hpp"
#include "foundation/error.hpp"
#include "foundation/semver.hpp"
#include "launcher/selfupdate/launcher_release.hpp"
#include "net/http_client.hpp"

namespace morvane::selfupdate {

/// Time limit for fetching the release descriptor.
inline constexpr std::chrono::seconds kDescriptorTimeLimit{10};

/// The version of this launcher build.
const util::SemVer& running_version();

/// Fetches the descriptor at `descriptor_url` through `client` and vets it against
/// `running`. Absent when self-update is switched off (no URL; no network
/// access then), when the server has no descriptor (404), when keys are
/// trusted and the descriptor lacks a valid signature by one of them (the
/// reason is logged: a program the publisher did not sign is never
/// offered), or when the published launcher is not newer. Errors: those of
/// parse_remote_url and fetch_document, and the descriptor's own (see
/// vet_latest_launcher).
Result<std::optional<LauncherRelease>> find_launcher_update(net::HttpClient& client,
                                                            const std::optional<std::string>& descriptor_url,
                                                            const signing::TrustedKeys& keys,
                                                            const util::SemVer& running = running_version());

}  // namespace morvane::selfupdate
