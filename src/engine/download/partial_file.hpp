#pragma once
// An item's files in the staging folder as the downloader meets them: a
// staged file from an earlier run, what a partial file already holds, and
// the check of a partial file once all its bytes are in. Blocking: these
// run on the blocking pool.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "engine/plan/plan.hpp"
#include "foundation/error.hpp"
#include "foundation/sha256.hpp"
#include "platform/file_ops.hpp"

namespace morvane::updater {

/// The bytes at the start of a partial file: how many, and their digest.
struct PartialContent {
  std::uint64_t offset = 0;
  util::Sha256 hash;
};

/// True when `staged` already holds the item (a file of our own with the
/// item's length: the digest is in the name and a staged file is only
/// made by a verified rename). Otherwise whatever is at the name is
/// removed and the item's folder made, and the answer is false.
Result<bool> take_staged(platform::FileOps& files, const std::filesystem::path& staged, std::uint64_t size);

/// Reads what an earlier attempt or run left in the partial file, so the
/// transfer can resume after it. A partial file longer than the item cannot
/// be the item's prefix and is deleted, and so is anything at the name that
/// is not a file of our own (a link, a hard link, a FIFO): the download
/// then starts afresh. Stops with `cancelled` once `cancel` is set.
Result<PartialContent> read_back(platform::FileOps& files, const std::filesystem::path& partial, std::uint64_t size,
                                 const std::atomic<bool>& cancel);

/// Closes the partial file (first creating it empty for an empty item
/// when `create_empty`) and compares the digest of its bytes with the
/// item's: `hash-mismatch` when they differ.
Result<void> close_verified(platform::FileOps& files, std::optional<platform::WritableFile> file,
                            util::Sha256 hash, bool create_empty, const std::filesystem::path& partial,
                            const PlanItem& item);

}  // namespace morvane::updater
