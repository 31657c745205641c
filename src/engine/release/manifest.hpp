#pragma once
// Release descriptors: the release pointer (latest.json) and the game
// manifest, and the validation that turns a manifest's bytes into one
// ResolvedRelease on which the rest of the updater relies.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/release/launch_spec.hpp"
#include "foundation/error.hpp"
#include "net/url.hpp"

namespace morvane::updater {

/// The channel of a release pointer that names none, and so of every
/// pointer published before pointers named their channel; also the
/// channel a launcher follows unless configured otherwise.
inline constexpr std::string_view kDefaultChannel = "production";

/// latest.json: names the current manifest and carries its digest.
struct LatestInfo {
  std::string manifest_id;
  std::optional<std::string> version;
  std::optional<std::string> manifest_url;
  std::optional<std::string> manifest_sha256;
  std::optional<std::string> minimum_launcher_version;
  /// Of a signed pointer: raised by each publication, so that an older
  /// pointer replayed is recognised. Absent unless a positive integer.
  std::optional<std::uint64_t> sequence;
  /// Of a signed pointer: when it stops being current (RFC 3339, UTC), so
  /// that a server cannot freeze an installation at an old release.
  /// Absent unless a string.
  std::optional<std::string> expires;
  /// Of a signed pointer: the channel it announces the release of, so that
  /// a pointer genuinely signed for one channel is refused on another.
  /// Absent (or not a string): kDefaultChannel.
  std::optional<std::string> channel;
};

struct ManifestFile {
  std::string path;    ///< manifest path, exactly as published
  std::string url;     ///< URL reference, resolved against the base URL
  std::uint64_t size = 0;
  std::string sha256;  ///< 64 lower-case hexadecimal digits after validation
  bool compressed = false;
};

struct GameManifest {
  std::uint64_t manifest_version = 0;
  std::string manifest_id;
  std::string game_version;
  std::string channel;
  std::string base_url;
  std::string minimum_launcher_version = "1.0.0";
  std::optional<LaunchSpec> launch;
  std::vector<ManifestFile> files;
  /// Manifest paths to remove from an installation ("delete" in the
  /// document), after validation dropped those that name a listed file.
  std::vector<std::string> delete_paths;
};

/// A manifest that passed every validation, shared read-only (by reference
/// count) between the planner, downloader, installer and orchestration.
struct ResolvedRelease {
  GameManifest manifest;
  /// Absolute, ending in "/", accepted by the secure-URL rule.
  net::Url base_url;
  /// By which a later resolution recognises this release.
  std::string manifest_id;
};

/// Parses latest.json; invalid-manifest "latest.json: {error}" otherwise.
Result<LatestInfo> parse_latest_info(std::string_view bytes);

/// Trims and parses a minimum launcher version and checks the launcher's
/// own version against it: invalid-manifest "bad minimumLauncherVersion:
/// {reason}", or launcher-too-old naming the minimum in canonical form.
Result<void> check_minimum_launcher_version(std::string_view version_text);

/// Validates a manifest's bytes, given the URL they were requested from.
/// Pure computation; a failure returns no partial release.
Result<std::shared_ptr<const ResolvedRelease>> validate_manifest(std::string_view bytes,
                                                                 const net::Url& manifest_url);

/// Where a file of a release is downloaded from: its url resolved against
/// the base URL, accepted by the secure-URL rule.
Result<net::Url> file_download_url(const ResolvedRelease& release, const ManifestFile& file);

}  // namespace morvane::updater
