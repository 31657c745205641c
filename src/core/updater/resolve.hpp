#pragma once
// Release resolution: learns which release is current, proves that the
// manifest is the one the release pointer announced, and hands back one
// validated release. It also answers "current" cheaply, from latest.json
// and file metadata alone, when the installation already matches.

#include <filesystem>
#include <memory>
#include <variant>

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/net/http_client.hpp"
#include "core/updater/installed_state.hpp"
#include "core/updater/manifest.hpp"
#include "platform/file_ops.hpp"

namespace morvane::updater {

/// The quick check found the installation matching the announced manifest;
/// no manifest was downloaded.
struct CurrentRelease {
  LatestInfo latest;
};

using ReleaseRef = std::shared_ptr<const ResolvedRelease>;

/// Either CurrentRelease or a validated release (fresh or reused).
using Resolution = std::variant<CurrentRelease, ReleaseRef>;

struct ResolveInputs {
  const config::EndpointConfig& endpoints;
  /// The release pointer and the manifest are fetched with it.
  net::HttpClient& documents;
  std::filesystem::path install_dir;
  /// The installed state loaded by the caller, if any.
  const InstalledState* installed = nullptr;
  /// A release validated by an earlier resolution, offered for reuse.
  ReleaseRef cached;
  /// Only an update check may answer "current" from the quick check;
  /// updates and repairs always need a release.
  bool allow_quick_check = false;
  /// The file operations of the quick check; null means operations
  /// confined to the install folder.
  platform::FileOps* files = nullptr;
};

/// Fetches latest.json (15 s) and, unless the quick check or the reuse of
/// the cached release applies, the manifest (120 s); compares the manifest's
/// digest with latest.json, asking once more after a mismatch (a publish
/// may have happened in between); validates it. Blocking: runs on the
/// operation's own thread, with the quick check on the blocking pool.
Result<Resolution> resolve_release(const ResolveInputs& inputs);

/// True only when every recorded file has a recorded last-write time, a
/// safe path, and the same size and last-write time on disk now. A state
/// without files passes. Blocking.
bool files_match_state(platform::FileOps& files, const std::filesystem::path& install_dir, const FileRecords& records);

}  // namespace morvane::updater
