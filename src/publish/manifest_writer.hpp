#pragma once
// The two release documents as bytes: the manifest and the release pointer
// (latest.json), written in the form the launcher validates, and the
// pieces that link one release to the one before it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/release/manifest.hpp"
#include "foundation/error.hpp"

namespace morvane::publish {

struct ReleaseFile {
  std::string path;    ///< manifest path
  std::string sha256;  ///< 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
};

struct ReleaseContent {
  std::string manifest_id;
  std::string game_version;
  std::string channel;  ///< empty: not written
  std::string minimum_launcher_version;
  updater::LaunchSpec launch;
  std::vector<ReleaseFile> files;  ///< each served from its digest's place in the content store
  std::vector<std::string> delete_paths;
  /// The chunk store's folder, relative to the manifest's, when some files
  /// have chunk indexes: those of at least chunked_file_size bytes.
  std::optional<std::string> chunk_store = std::nullopt;
  std::uint64_t chunked_file_size = 0;
};

/// The manifest document (manifestVersion 1). File URLs are relative to
/// the manifest's own folder and no baseUrl is written, so the same bytes
/// work from any folder that holds the content store beside them.
std::string manifest_document(const ReleaseContent& release);

struct PointerContent {
  std::string manifest_id;
  std::string version;
  /// The channel the release is published on: always written, so that a
  /// signed pointer cannot be served in another channel's place.
  std::string channel;
  std::optional<std::string> manifest_url;  ///< absolute; absent: the launcher's configured manifest URL
  std::string manifest_sha256;              ///< of the manifest document's exact bytes
  std::string minimum_launcher_version;
  /// Of a signed pointer only: one above the sequence of the pointer it
  /// replaces, and when it stops being current (RFC 3339, UTC).
  std::optional<std::uint64_t> sequence = std::nullopt;
  std::optional<std::string> expires = std::nullopt;
};

/// The release pointer document (latest.json).
std::string latest_document(const PointerContent& pointer);

/// What a published release says about its files, read leniently: only
/// enough to link the next release to it.
struct PreviousRelease {
  std::vector<std::string> file_paths;
  std::vector<std::string> delete_paths;
  /// The contents it lists (those with a digest and size that read well).
  std::vector<ReleaseFile> files = {};
};

/// Reads the file paths and delete list of a published manifest. A
/// document that is not a manifest is `invalid-manifest` naming `source`.
Result<PreviousRelease> read_previous_manifest(std::string_view bytes, std::string_view source);

/// The delete list of a new release: every file of the previous release
/// that the new one no longer has, then every entry of the previous delete
/// list, so that an installation skipping a release still loses what that
/// release removed; minus anything the new release lists as a file, each
/// entry once. Paths compare as the launcher compares them (full Unicode
/// lower-case mapping). Keeps the first spelling met, in the order above.
/// Paths the launcher's path rule refuses are left out.
std::vector<std::string> delete_list(const PreviousRelease& previous, const std::vector<ReleaseFile>& files);

/// A new manifest identifier: the version (characters outside letters,
/// digits and . _ + - replaced by "_"), the UTC time to the second, and 32
/// random bits: "1.0.1-20261215T053000Z-3fa2b9c1". It also names the
/// manifest's own file, so it is always a safe file name.
std::string new_manifest_id(std::string_view version, std::chrono::system_clock::time_point now,
                            std::uint32_t random_bits);

}  // namespace morvane::publish
