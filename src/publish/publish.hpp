#pragma once
// Publishing one release into a site folder that any static HTTP server
// can host:
//
//   latest.json                  the release pointer, replaced last
//   latest.json.minisig          its signature, when the release is signed
//   manifest.json                the current manifest (for launchers that
//                                fetch the manifest without the pointer)
//   manifest-<manifestId>.json   every manifest ever published, never changed
//   content/ab/ab…               file contents by digest, never changed
//
// Readers are never shown a half-published release: content first, then
// the release's own manifest, then manifest.json, then latest.json (its
// signature just before it), each flushed to disk and moved into place by
// a rename. When the site's public URL is known, latest.json names the
// release's own manifest file, so a launcher that read the old pointer
// still fetches the old manifest.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error.hpp"
#include "foundation/task_pool.hpp"
#include "platform/file_ops.hpp"
#include "publish/chunk_store.hpp"
#include "publish/release_pointer.hpp"
#include "publish/scan.hpp"

namespace morvane::publish {

inline constexpr std::string_view kDefaultLaunchExecutable = "BrenikMorvane.exe";

struct PublishOptions {
  std::filesystem::path site_dir;
  std::string version;
  std::string channel;
  /// The manifest of the release this one follows; absent: the release
  /// now published in site_dir, if any.
  std::optional<std::filesystem::path> previous_manifest;
  /// Manifest path of the program the launcher starts.
  std::string launch_executable = std::string(kDefaultLaunchExecutable);
  /// Absent: the version of the launcher this tool ships with.
  std::optional<std::string> minimum_launcher_version;
  /// Absolute URL under which site_dir is served, if known.
  std::optional<std::string> public_url;
  /// Absent: latest.json is published unsigned (see release_pointer.hpp).
  std::optional<PointerSigning> signing;
};

struct PublishReport {
  std::string manifest_id;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t stored_files = 0;  ///< content files added to the store by this release
  std::uint64_t stored_bytes = 0;
  std::vector<std::string> delete_paths;
  ChunkReport chunks;                     ///< what the chunk store gained
  std::filesystem::path manifest_path;    ///< the release's own manifest file
  std::optional<PointerPromise> promise;  ///< of a signed latest.json
};

/// The manifest of the release now published in `site_dir`: the one
/// latest.json names (its own file, or manifest.json when its digest is the
/// announced one), else manifest.json, else nothing (a first release).
/// A pointer whose manifest cannot be found is an error: linking a release
/// to the wrong predecessor would leave stale files in installations.
Result<std::optional<std::filesystem::path>> published_manifest(platform::FileOpsFactory& file_ops,
                                                                const std::filesystem::path& site_dir);

/// Publishes the files of a scanned game folder (its refused list must be
/// empty). Hashes every file on `pool`, four at a time, stores
/// new content, writes and self-checks the manifest with the launcher's
/// own validation, then publishes it. Until the documents are written a
/// failure leaves the site's release as it was (content files added
/// meanwhile are named by nothing yet); the documents are replaced in the
/// order above, so latest.json never names a manifest that is not there.
/// Every file operation comes from `file_ops`.
Result<PublishReport> publish_release(platform::FileOpsFactory& file_ops, TaskPool& pool, const GameFolder& game,
                                      const PublishOptions& options);

}  // namespace morvane::publish
