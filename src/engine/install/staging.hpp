#pragma once
// The staging folder between two runs: what of it an update keeps, what it
// already holds of a plan's bytes, and its removal after an installation.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/plan/plan.hpp"
#include "platform/file_ops.hpp"

namespace morvane::updater {

/// What the downloader takes up under a staged or partial name: a regular
/// file with no other name. Anything else there was planted.
bool is_own_staged_file(const platform::FileMetadata& metadata);

/// Deletes every entry under `staging_dir` that is not a regular file under
/// the staged or partial name of one of `items` (see staged_path), and
/// every folder below it left empty. Links are deleted, never followed. A
/// failure is logged and otherwise changes nothing: what cannot be deleted
/// merely stays. True when the folder held nothing at all (or was not
/// there): nothing in it is then looked for file by file. Blocking.
bool prune_staging(platform::FileOps& ops, const std::filesystem::path& staging_dir,
                   const std::vector<PlanItem>& items);

/// How many of the items' bytes are already on disk in the staging folder
/// in a form the downloader will take up: a staged file of the item's full
/// size counts whole, otherwise a partial file counts its length as long as
/// it is not longer than the item. Blocking.
std::uint64_t bytes_already_staged(platform::FileOps& files, const std::filesystem::path& staging_dir,
                                   const std::vector<PlanItem>& items);

/// Deletes the staging folder with everything in it, never following links.
/// A failure is logged and otherwise ignored. Blocking.
void remove_staging(platform::FileOps& ops, const std::filesystem::path& staging_dir);

/// Deletes a staged or partial file (or whatever was planted under its
/// name) that no download may take up. A failure is logged, unless the
/// name was gone already: the entry then stays, and the next look at that
/// name judges it again. Blocking.
void discard_staged_file(platform::FileOps& ops, const std::filesystem::path& path);

}  // namespace morvane::updater
