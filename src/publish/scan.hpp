#pragma once
// The game folder as a release sees it: every regular file under it, named
// by its manifest path, and every entry a release cannot carry, named with
// the reason, so that a publisher fixes the folder before anything is
// written.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.hpp"
#include "platform/file_ops.hpp"

namespace morvane::publish {

struct GameFile {
  std::string path;  ///< manifest path: relative, "/"-separated
  std::filesystem::path source;
  std::uint64_t size = 0;
};

struct RefusedPath {
  std::string path;  ///< relative to the game folder, "/"-separated
  std::string reason;
};

struct GameFolder {
  /// The folder's files are read through these, confined to the folder.
  std::shared_ptr<platform::FileOps> files_in_folder;
  std::vector<GameFile> files;       ///< sorted by manifest path, byte order
  std::vector<RefusedPath> refused;  ///< sorted by path; empty for a publishable folder
};

/// Walks `game_dir` without following links. Refused, each named once:
/// names that are not UTF-8; paths the launcher's path rule refuses (a
/// folder is named instead of everything below it); symbolic links and
/// other non-regular files (a link could carry bytes from outside the
/// folder); the top-level ".launcher" folder, which the launcher keeps for
/// its own state inside an installation; and paths that a case-insensitive
/// file system would store in one place. Empty folders are ignored: a
/// release carries files only.
///
/// Only an unreadable game folder (or one of its folders) is an error.
/// Files are read through operations from `file_ops`, confined to the folder.
Result<GameFolder> scan_game_folder(platform::FileOpsFactory& file_ops, const std::filesystem::path& game_dir);

}  // namespace morvane::publish
