#pragma once
// Release resolution: learns which release is current, proves that the
// manifest is the one the release pointer announced, and hands back one
// validated release. It also answers "current" cheaply, from latest.json
// and file metadata alone, when the installation already matches.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/install/installed_state.hpp"
#include "engine/release/manifest.hpp"
#include "foundation/error.hpp"
#include "foundation/task_pool.hpp"
#include "net/http_client.hpp"
#include "platform/file_ops.hpp"

namespace morvane::updater {

/// The quick check found the installation matching the announced manifest;
/// no manifest was downloaded.
struct CurrentRelease {
  LatestInfo latest;
};

using ReleaseRef = std::shared_ptr<const ResolvedRelease>;

struct Resolution {
  /// Either CurrentRelease or a validated release (fresh or reused).
  std::variant<CurrentRelease, ReleaseRef> outcome;
  /// What the installed state records of signed pointers: the installed
  /// state's own sequences, with that of the pointer's channel raised to
  /// the pointer's when signatures are checked.
  ReleaseSequences release_sequences;
};

/// Where the current release is announced, and who must have signed it.
struct ReleaseSource {
  /// The release pointer; absent: the manifest is fetched directly.
  std::optional<std::string> latest_url;
  /// The manifest, when no pointer names one.
  std::string manifest_url;
  /// Public keys (minisign key texts) one of which must have signed the
  /// pointer. Empty: signatures are not checked.
  std::vector<std::string> release_keys;
  /// The channel whose signed pointer is accepted (with release keys).
  std::string channel = std::string(kDefaultChannel);
};

struct ResolveInputs {
  const ReleaseSource& source;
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
  /// The file operations of the quick check.
  platform::FileOps& files;
  /// Where the quick check runs.
  TaskPool& blocking;
  /// The recorded files as the quick check compares them, for a caller that
  /// read the installed state without its records (load_state_outline);
  /// absent: the stamps of the installed state's records.
  const FileStamps* stamps = nullptr;
};

/// Fetches latest.json (15 s) and, unless the quick check or the reuse of
/// the cached release applies, the manifest (120 s); compares the manifest's
/// digest with latest.json, asking once more after a mismatch (a publish
/// may have happened in between); validates it. When the source names
/// release keys, latest.json must exist and carry a valid signature by one
/// of them (latest.json.minisig, asked once more after a mismatch too) and
/// keep the promises of check_signed_pointer; everything else is refused
/// with invalid-manifest before anything is planned. Blocking: runs on the
/// operation's own thread, with the quick check on the blocking pool.
Result<Resolution> resolve_release(const ResolveInputs& inputs);

/// True only when every recorded file has a recorded last-write time, a
/// safe path, and the same size and last-write time on disk now. A state
/// without files passes. Blocking: the files are looked up on four threads
/// of `blocking` at once, as each lookup mostly waits on the file system;
/// the first file found different ends the check.
bool files_match_state(platform::FileOps& files, const std::filesystem::path& install_dir, const FileStamps& stamps,
                       TaskPool& blocking);

}  // namespace morvane::updater
