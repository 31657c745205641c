#pragma once
// Reading what an install folder records of its installation:
// installed.json, or the record older launchers left
// (installed-manifest.json), migrated to the present form.

#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/install/installed_state.hpp"
#include "foundation/error.hpp"
#include "platform/file_ops.hpp"

namespace morvane::updater {

/// The installed state of a folder, or nothing. Never fails: an unreadable
/// installed.json is logged and the legacy record tried instead.
std::optional<InstalledState> load_state(platform::FileOps& files, const std::filesystem::path& install_dir);

/// An installed state read for the quick check, which needs of the records
/// only their stamps: a large game's records take several times their
/// memory.
struct StateOutline {
  /// The state; its files are empty unless `complete`.
  InstalledState state;
  FileStamps stamps;
  /// Whether `state` holds its records as well: so it does when it was
  /// migrated from the legacy record, which is read whole anyway (and whose
  /// records carry no time, so the quick check passes only on none).
  bool complete = false;
};

/// load_state, keeping only the stamps of installed.json's records: the
/// same documents read the same way, with the same legacy migration, and
/// the same warning when installed.json cannot be read. The records of an
/// outline that is not complete are read by load_state once needed.
std::optional<StateOutline> load_state_outline(platform::FileOps& files, const std::filesystem::path& install_dir);

/// Reads installed.json's text. The error is other, its text naming what
/// is wrong and where (line and column). Files come back sorted by path in
/// byte order.
Result<InstalledState> parse_state(std::string_view text);

}  // namespace morvane::updater
