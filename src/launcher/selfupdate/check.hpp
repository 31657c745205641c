#pragma once
// Looking for a newer launcher.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/signing/trusted_keys.hpp"
#include "launcher/config.hpp"
#include "foundation/error.hpp"
#include "foundation/semver.hpp"
#include "launcher/selfupdate/launcher_release.hpp"
#include "net/http_client.hpp"
#include "platform/file_ops.hpp"

namespace morvane::selfupdate {

/// Time limit for fetching the release descriptor.
inline constexpr std::chrono::seconds kDescriptorTimeLimit{10};

/// The version of this launcher build.
const util::SemVer& running_version();

/// What a descriptor must be to be offered when keys are trusted: signed by
/// one of them, for this program, and fresh (descriptor_refusal), its
/// sequence no lower than the one recorded in `record`.
struct DescriptorTrust {
  const signing::TrustedKeys& keys;
  config::Program program;
  /// Where the highest accepted sequence is kept (accepted_descriptor_file);
  /// absent when the data folder is unknown: only the expiry then bounds a
  /// replay.
  std::optional<std::filesystem::path> record;
  /// The record is read and written through operations from here.
  platform::FileOpsFactory& file_ops;
};

/// Fetches the descriptor at `descriptor_url` through `client` and vets it against
/// `running`. Absent when self-update is switched off (no URL; no network
/// access then), when the server has no descriptor (404), when keys are
/// trusted and the descriptor lacks a valid signature by one of them or
/// breaks a promise of DescriptorTrust (the reason is logged: a program the
/// publisher did not sign for this program, or an older one, is never
/// offered), or when the published launcher is not newer. An accepted
/// signed descriptor's sequence is recorded, whatever its version. Errors:
/// those of parse_remote_url and fetch_document, and the descriptor's own
/// (see vet_latest_launcher).
Result<std::optional<LauncherRelease>> find_launcher_update(net::HttpClient& client,
                                                            const std::optional<std::string>& descriptor_url,
                                                            const DescriptorTrust& trust,
                                                            const util::SemVer& running = running_version());

}  // namespace morvane::selfupdate
