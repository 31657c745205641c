#pragma once
// Writing the release pointer (latest.json) of a site, signed or not.
//
// A signed pointer carries what the launcher demands of one: a sequence one
// above the pointer it replaces (so an older pointer cannot be replayed)
// and an expiry (so a server cannot hold players on an old release). Its
// signature, latest.json.minisig, is replaced before the pointer and the
// pointer last, so that a complete pointer is never left without the
// signature that covers it. An unsigned pointer removes any signature
// first: one that no longer matches would make launchers refuse the site.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/signing/minisign.hpp"
#include "foundation/error.hpp"
#include "platform/file_ops.hpp"

namespace morvane::publish {

inline constexpr std::string_view kLatestName = "latest.json";
inline constexpr std::chrono::days kDefaultPointerLifetime{30};

/// The bytes of the site's latest.json, or absent when there is none.
Result<std::optional<std::string>> read_release_pointer(platform::FileOps& site_files,
                                                        const std::filesystem::path& site_dir);

/// How a release pointer is signed.
struct PointerSigning {
  std::shared_ptr<const signing::SecretKey> key;
  /// How long after publishing the pointer stays current.
  std::chrono::days lifetime = kDefaultPointerLifetime;
};

/// What a signed pointer promises, as written into it.
struct PointerPromise {
  std::uint64_t sequence = 0;
  std::string expires;  ///< RFC 3339, UTC
};

/// The promise of a signed document that replaces one whose sequence was
/// `sequence` (absent: none): that sequence plus one, and an expiry
/// `lifetime` after `now`. An error only when the sequence cannot be
/// raised any further (`document` names it).
Result<PointerPromise> promise_after(std::optional<std::uint64_t> sequence, std::chrono::days lifetime,
                                     std::chrono::system_clock::time_point now, std::string_view document);

/// The promise of the next signed pointer of the site: the sequence of its
/// latest.json now (0 when it has none, or there is none) plus one, and an
/// expiry `lifetime` after `now`. A latest.json that cannot be read or is
/// no pointer is an error.
Result<PointerPromise> next_pointer_promise(platform::FileOps& site_files, const std::filesystem::path& site_dir,
                                            std::chrono::days lifetime, std::chrono::system_clock::time_point now);

/// Replaces latest.json with `pointer`: with a key, its signature first,
/// then the pointer; without one, a stale signature is removed, then the
/// pointer is replaced. `tag` names the temporary files.
Result<void> write_release_pointer(platform::FileOps& site_files, const std::filesystem::path& site_dir,
                                   std::string_view pointer, const signing::SecretKey* key,
                                   std::chrono::system_clock::time_point now, std::string_view tag);

struct ReissuedPointer {
  std::string manifest_id;
  PointerPromise promise;
};

/// Issues the site's current latest.json again, signed, with the next
/// sequence and a fresh expiry and every other member as it was: for a
/// release that stays current past its pointer's expiry. No latest.json is
/// an error.
Result<ReissuedPointer> reissue_release_pointer(platform::FileOpsFactory& file_ops,
                                                const std::filesystem::path& site_dir, const PointerSigning& signing,
                                                std::chrono::system_clock::time_point now);

}  // namespace morvane::publish
