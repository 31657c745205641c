#include "engine/release/signed_pointer.hpp"

#include <fmt/format.h>

#include "foundation/rfc3339.hpp"

namespace morvane::updater {

namespace {

LauncherError refused(std::string why) { return LauncherError::invalid_manifest("latest.json: " + std::move(why)); }

}  // namespace

Result<void> check_signed_pointer(const LatestInfo& pointer, std::optional<std::uint64_t> highest_accepted,
                                  std::chrono::system_clock::time_point now) {
  if (!pointer.manifest_sha256) {
    return std::unexpected(refused("a signed release pointer must carry manifestSha256"));
  }
  if (!pointer.sequence) {
    return std::unexpected(refused("a signed release pointer must carry a positive integer sequence"));
  }
  if (highest_accepted && *pointer.sequence < *highest_accepted) {
    return std::unexpected(refused(fmt::format(
        "sequence {} is lower than {}, accepted before: an older release is being replayed", *pointer.sequence,
        *highest_accepted)));
  }
  const auto expires = pointer.expires ? util::parse_rfc3339(*pointer.expires) : std::nullopt;
  if (!expires) {
    return std::unexpected(refused("a signed release pointer must carry an RFC 3339 expiry (expires)"));
  }
  // Compared in seconds: an expiry centuries ahead does not fit the
  // clock's nanoseconds.
  if (*expires + kExpiryGrace < std::chrono::floor<std::chrono::seconds>(now)) {
    return std::unexpected(refused(fmt::format(
        "the release pointer expired at {}: the server is holding back newer releases, or the publisher has not "
        "renewed it",
        *pointer.expires)));
  }
  return {};
}

}  // namespace morvane::updater
