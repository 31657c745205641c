#pragma once
// The two primitives every file-touching step of the updater relies on:
// the manifest path rule and the streaming SHA-256 of a file.

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/error.hpp"
#include "platform/file_ops.hpp"
#include "platform/stored_path.hpp"

namespace morvane::updater {

/// The launcher's own folder inside the install folder (see InstallLayout).
inline constexpr std::string_view kStateFolderName = ".launcher";

/// Turns a manifest path ("/"-separated, relative) into a relative
/// file-system path, refusing anything that could leave the folder it is
/// joined onto or that Windows cannot store as an ordinary file: empty
/// text, a leading "/", "\" or ":" anywhere, empty, "." or ".." segments,
/// control characters or any of " * < > ? |, a trailing space or dot, and
/// the reserved device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or
/// without an extension, in any letter case). Non-ASCII text and letter
/// case are kept as written.
///
/// A path inside the launcher's own folder (a first segment equal to
/// kStateFolderName, ignoring letter case as paths are compared) is refused
/// too: a release must never overwrite the launcher's records, marker,
/// staging or backup.
///
/// Every refusal is invalid-path carrying the manifest path exactly as
/// given; which test failed is deliberately not said. No file-system
/// access.
Result<std::filesystem::path> safe_relative_path(std::string_view manifest_path);

/// The test of safe_relative_path alone, for callers that only validate
/// (a manifest of many thousand files) and need no path object.
bool is_safe_manifest_path(std::string_view manifest_path) noexcept;

/// A manifest path with the relative file-system path that the path rule
/// made of it. What the plan hands on: the installer joins it onto its
/// folders as it is and never reads the text again.
struct CheckedPath {
  std::string path;                     ///< the manifest path as written, for logs and messages
  platform::StoredPath relative_path;  ///< safe_relative_path(path)

  friend bool operator==(const CheckedPath&, const CheckedPath&) = default;
};

/// safe_relative_path with its answer kept beside the text.
Result<CheckedPath> check_manifest_path(std::string manifest_path);

/// The SHA-256 of a file's bytes as 64 lower-case hexadecimal digits.
///
/// The file is opened for shared reading (other processes may keep
/// writing, renaming or deleting it) and read in 1 MiB chunks. `cancel` is
/// checked before the first read and after each chunk, so a cancellation
/// is noticed within one chunk and yields cancelled; the partial digest is
/// discarded. Open and read failures are converted by
/// LauncherError::from_file_error. The file is closed on every path.
///
/// `stop`, when given, is checked alongside `cancel` and ends the hash the
/// same way: a caller that no longer wants the result (another hash
/// failed) says so without cancelling the operation.
///
/// Blocks for the whole file: run it on the blocking pool. Safe to call
/// from several threads at once. The file is opened through `files`.
Result<std::string> hash_file(platform::FileOps& files, const std::filesystem::path& path,
                              const std::atomic<bool>& cancel, const std::atomic<bool>* stop = nullptr);

/// The SHA-256 of bytes in memory, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace morvane::updater
