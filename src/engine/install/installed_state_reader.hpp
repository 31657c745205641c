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

/// Reads installed.json's text. The error is other, its text naming what
/// is wrong and where (line and column). Files come back sorted by path in
/// byte order.
Result<InstalledState> parse_state(std::string_view text);

}  // namespace morvane::updater
