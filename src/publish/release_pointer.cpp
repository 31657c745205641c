/*
 * Reads, numbers, signs and replaces a site's latest.json. A signed pointer gets its sequence and
 * expiry from promise_after, reached through next_pointer_promise for a new release or directly
 * when reissue_release_pointer renews the current one. Both routes then end in
 * write_release_pointer, which orders the signature and pointer writes. The sequence comes from
 * the file on disk, so the promise has to be made before that file is replaced.
 */
#include "publish/release_pointer.hpp"

#include <fmt/format.h>

#include <limits>
#include <system_error>

#include "engine/release/manifest.hpp"
#include "foundation/json.hpp"
#include "foundation/rfc3339.hpp"
#include "platform/path_text.hpp"
#include "publish/document_file.hpp"
#include "publish/signing.hpp"

namespace morvane::publish {

namespace {

namespace fs = std::filesystem;

fs::path signature_path(const fs::path& site_dir) {
  return site_dir / (std::string(kLatestName) + std::string(signing::kSignatureSuffix));
}

}  // namespace

Result<PointerPromise> promise_after(std::optional<std::uint64_t> sequence, std::chrono::days lifetime,
                                     std::chrono::system_clock::time_point now, std::string_view document) {
  const std::uint64_t current = sequence.value_or(0);
  // Adding one to the largest value would wrap to 0 and put the new pointer behind all earlier
  // ones, so this is refused.
  if (current == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(LauncherError::other(fmt::format("{}'s sequence cannot be raised any further", document)));
  }
  // Fractions of a second are dropped before the lifetime is added: 12:00:00.9 with 30 days
  // expires at 12:00:00 thirty days on. A missing sequence counts as 0, so the first promise is 1,
  // and 7 is followed by 8.
  const auto expires = std::chrono::floor<std::chrono::seconds>(now) + lifetime;
  return PointerPromise{current + 1, util::format_rfc3339(expires)};
}

Result<std::optional<std::string>> read_release_pointer(platform::FileOps& site_files, const fs::path& site_dir) {
  auto bytes = site_files.read_file(site_dir / kLatestName);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  // Only a missing file means "no pointer". If another read error were taken for that, a site with
  // a release would look new and its sequence would start again at 1.
  if (bytes.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  return std::unexpected(file_error(site_dir / kLatestName, bytes.error()));
}

Result<PointerPromise> next_pointer_promise(platform::FileOps& site_files, const fs::path& site_dir,
                                            std::chrono::days lifetime, std::chrono::system_clock::time_point now) {
  auto bytes = read_release_pointer(site_files, site_dir);
  if (!bytes) return std::unexpected(bytes.error());
  std::optional<std::uint64_t> sequence;
  // `sequence` stays absent both when there is no latest.json and when the pointer carries none;
  // promise_after treats the two alike.
  if (*bytes) {
    auto pointer = updater::parse_latest_info(**bytes);
    if (!pointer) return std::unexpected(pointer.error());
    sequence = pointer->sequence;
  }
  return promise_after(sequence, lifetime, now, kLatestName);
}

Result<void> write_release_pointer(platform::FileOps& site_files, const fs::path& site_dir, std::string_view pointer,
                                   const signing::SecretKey* key, std::chrono::system_clock::time_point now,
                                   std::string_view tag) {
  const fs::path signature = signature_path(site_dir);
  if (key) {
    // The signature is made in memory from the same bytes that are written below, so a signing
    // failure returns before either file is touched.
    const auto signature_text = signature_file_for(pointer, kLatestName, *key, now);
    if (!signature_text) return std::unexpected(signature_text.error());
    if (auto written = replace_document(site_files, signature, *signature_text, tag); !written) return written;
  } else if (auto removed = site_files.remove_file(signature);
             !removed && removed.error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(file_error(signature, removed.error()));
  }
  return replace_document(site_files, site_dir / kLatestName, pointer, tag);
}

Result<ReissuedPointer> reissue_release_pointer(platform::FileOpsFactory& file_ops, const fs::path& site_dir,
                                                const PointerSigning& signing,
                                                std::chrono::system_clock::time_point now) {
  if (!signing.key) return std::unexpected(LauncherError::other("re-issuing a release pointer needs a key"));
  const auto site_files = file_ops.confined_to(site_dir);
  auto bytes = read_release_pointer(*site_files, site_dir);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) {
    return std::unexpected(LauncherError::other(
        fmt::format("{} holds no {}: publish a release first", platform::path_to_utf8(site_dir), kLatestName)));
  }
  auto pointer = updater::parse_latest_info(**bytes);
  if (!pointer) return std::unexpected(pointer.error());
  // Counts from the pointer parsed above and not from a second read, so the sequence and the
  // edited document come from the same bytes.
  auto promise = promise_after(pointer->sequence, signing.lifetime, now, kLatestName);
  if (!promise) return std::unexpected(promise.error());

  // The members keep their order; the two promised ones are replaced where
  // they stand, or added at the end.
  Json document = Json::parse(**bytes, nullptr, false);
  if (!document.is_object()) return std::unexpected(LauncherError::invalid_manifest("latest.json: not a JSON object"));
  document["sequence"] = promise->sequence;
  document["expires"] = promise->expires;
  // A pointer published before pointers named their channel was the
  // default channel's; it says so from now on.
  if (!document.contains("channel")) document["channel"] = std::string(updater::kDefaultChannel);
  // The text is rendered once and passed on as a whole, since the signature covers the exact
  // bytes, including the final newline.
  const std::string reissued = document.dump(2) + "\n";
  if (auto written = write_release_pointer(*site_files, site_dir, reissued, signing.key.get(), now,
                                           fmt::format("{}", promise->sequence));
      !written) {
    return std::unexpected(written.error());
  }
  return ReissuedPointer{pointer->manifest_id, std::move(*promise)};
}

}  // namespace morvane::publish
