/*
 * Copies files into the site's content folder under names made from their SHA-256. The work is in
 * store, which copies to a temporary file, hashes that copy and renames it; each failure once
 * copying has begun discards the temporary. The two path functions build the same layout, one for
 * URLs and one for the disk, and must change together.
 */
#include "publish/content_store.hpp"

#include <fmt/core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

#include "engine/plan/verifier.hpp"
#include "platform/platform.hpp"
#include "publish/document_file.hpp"

namespace morvane::publish {

namespace {

namespace fs = std::filesystem;

// Copies `source` to `target` (created or truncated) and flushes it.
Result<std::uint64_t> copy_durably(platform::FileOps& sources, const fs::path& source, platform::FileOps& site_files,
                                   const fs::path& target) {
  // The source is opened first, so one that cannot be read leaves no empty target behind.
  auto in = sources.open_for_reading(source);
  if (!in) return std::unexpected(file_error(source, in.error()));
  auto out = site_files.open_for_writing(target, platform::WritableFile::Mode::Truncate);
  if (!out) return std::unexpected(file_error(target, out.error()));
  std::vector<std::byte> buffer(1 << 20);
  std::uint64_t copied = 0;
  for (;;) {
    const auto got = in->read(buffer);
    if (!got) return std::unexpected(file_error(source, got.error()));
    if (*got == 0) break;
    const auto written = out->write(std::string_view(reinterpret_cast<const char*>(buffer.data()), *got));
    if (!written) return std::unexpected(file_error(target, written.error()));
    copied += *got;
  }
  // Flushed before the caller renames it; otherwise a power loss could leave the final name on a
  // file whose bytes never reached the disk.
  if (auto synced = out->sync_to_disk(); !synced) return std::unexpected(file_error(target, synced.error()));
  return copied;
}

}  // namespace

std::string ContentStore::relative_url(std::string_view sha256) {
  return fmt::format("content/{}/{}", sha256.substr(0, 2), sha256);
}

fs::path ContentStore::path_of(std::string_view sha256) const {
  return site_dir_ / "content" / std::string(sha256.substr(0, 2)) / std::string(sha256);
}

Result<bool> ContentStore::store(const fs::path& source, std::string_view sha256, std::uint64_t size,
                                 std::string_view display_path) const {
  const fs::path target = path_of(sha256);
  const auto existing = site_files_.file_metadata(target);
  // Anything else at the name, such as a file of another size, falls through and is copied anew.
  if (existing && existing->type == platform::FileMetadata::Type::File && existing->size == size) return false;

  if (auto made = site_files_.create_directories(target.parent_path()); !made) {
    return std::unexpected(file_error(target.parent_path(), made.error()));
  }
  fs::path temporary = target;
  // The tag keeps calls storing the same digest at once from writing into each other's temporary
  // file.
  temporary += ".tmp-" + unique_tag();
  auto discard = [this, &temporary] { (void)site_files_.remove_file(temporary); };

  const auto copied = copy_durably(sources_, source, site_files_, temporary);
  if (!copied) {
    discard();
    return std::unexpected(copied.error());
  }
  const std::atomic<bool> never_cancelled{false};
  // The copy is hashed, not the source, so both a changed source and a bad copy show up.
  const auto digest = updater::hash_file(site_files_, temporary, never_cancelled);
  if (!digest) {
    discard();
    return std::unexpected(digest.error());
  }
  if (*copied != size || *digest != sha256) {
    discard();
    return std::unexpected(
        LauncherError::other(fmt::format("{} changed while it was being published; publish again", display_path)));
  }
  // If another call stored the same digest meanwhile, its file is replaced by one with the same
  // bytes.
  if (auto renamed = site_files_.rename_replace(temporary, target); !renamed) {
    discard();
    return std::unexpected(file_error(target, renamed.error()));
  }
  return true;
}

}  // namespace morvane::publish
