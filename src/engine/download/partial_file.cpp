/*
 * Inspects, reads back and checks the files of one item in the staging folder. take_staged() looks
 * for a finished file first; failing that, read_back() rebuilds offset and digest from the partial
 * file, so hashing can go on with the next received byte. close_verified() then compares the
 * finished digest with the plan's.
 */
#include "engine/download/partial_file.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "engine/install/staging.hpp"
#include "foundation/unicode.hpp"
#include "platform/platform.hpp"

namespace morvane::updater {

namespace {

namespace fs = std::filesystem;

/// Block size for reading a partial file back into the digest.
constexpr std::size_t kReadBackBlock = 256 * 1024;

LauncherError file_error(const std::error_code& error) { return LauncherError::from_file_error(error); }

}  // namespace

Result<bool> take_staged(platform::FileOps& files, const fs::path& staged, std::uint64_t size) {
  if (auto metadata = files.link_metadata(staged)) {
    if (is_own_staged_file(*metadata) && metadata->size == size) return true;
    discard_staged_file(files, staged);
  }
  if (auto made = files.create_directories(staged.parent_path()); !made) {
    return std::unexpected(file_error(made.error()));
  }
  return false;
}

Result<PartialContent> read_back(platform::FileOps& files, const fs::path& partial, std::uint64_t size,
                                 const std::atomic<bool>& cancel) {
  PartialContent result;
  auto metadata = files.link_metadata(partial);
  // No metadata means nothing to resume: offset 0 and a fresh digest, not an error.
  if (!metadata) return result;
  if (!is_own_staged_file(*metadata) || metadata->size > size) {
    discard_staged_file(files, partial);
    return result;
  }
  auto file = files.open_for_reading(partial);
  if (!file) return std::unexpected(file_error(file.error()));
  std::vector<std::byte> block(kReadBackBlock);
  while (result.offset < metadata->size) {
    if (cancel.load(std::memory_order_relaxed)) return std::unexpected(LauncherError::cancelled());
    // The last block is cut to the length seen at the start: 600 KiB are read as 256, 256 and 88
    // KiB, so the offset cannot pass that length.
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), metadata->size - result.offset));
    auto count = file->read(std::span(block.data(), wanted));
    if (!count) return std::unexpected(file_error(count.error()));
    // The file ended sooner than its metadata said. The offset covers only bytes that were hashed,
    // so the resume point still matches the digest.
    if (*count == 0) break;
    result.hash.update(std::string_view(reinterpret_cast<const char*>(block.data()), *count));
    result.offset += *count;
  }
  return result;
}

Result<void> close_verified(platform::FileOps& files, std::optional<platform::WritableFile> file, util::Sha256 hash,
                            bool create_empty, const fs::path& partial, const PlanItem& item) {
  if (create_empty) {
    auto created = files.open_for_writing(partial, platform::WritableFile::Mode::Truncate);
    if (!created) return std::unexpected(file_error(created.error()));
  }
  // Closed before the comparison, so that after a mismatch the caller deletes a file this transfer
  // no longer holds open.
  file.reset();
  if (!util::equals_ignore_ascii_case(hash.hex(), item.sha256)) {
    return std::unexpected(LauncherError::hash_mismatch(item.path));
  }
  return {};
}

}  // namespace morvane::updater
