#pragma once
// The running-client scan: which processes run a program from inside the
// install folder. The update guard refuses to install while any does, and
// the game status counts them. Any program counts, not only the game, and
// whoever started it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.hpp"
#include "platform/process.hpp"

namespace morvane {

/// Ids of the processes whose executable image lies inside `install_dir`,
/// the launcher's own process excepted. Never fails: a folder that cannot
/// be resolved (it does not exist) or a process list that cannot be taken
/// gives an empty list, and a process that cannot be inspected is not
/// counted. The folder is resolved through `files`.
std::vector<std::uint32_t> running_clients(platform::FileOps& files, const std::filesystem::path& install_dir);

/// The text every image path inside `install_dir` starts with once both are
/// lower-cased: the canonical folder (links resolved) with a trailing
/// separator, so that a sibling folder whose name merely starts with the
/// folder's name does not match. Absent when the folder cannot be resolved.
std::optional<std::string> client_prefix(platform::FileOps& files, const std::filesystem::path& install_dir);

/// The processes of `processes` whose image path, fully lower-cased, starts
/// with `prefix`; ids 0 and `own_pid` are skipped.
std::vector<std::uint32_t> match_clients(std::string_view prefix, std::span<const platform::ProcessEntry> processes,
                                         std::uint32_t own_pid);

}  // namespace morvane
