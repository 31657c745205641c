/*
 * Judges the age of a signed document from its sequence and then its expiry, and returns the first
 * reason to refuse it, or nothing.
 */
#include "engine/signing/freshness.hpp"

#include <fmt/format.h>

#include "foundation/rfc3339.hpp"

namespace morvane::signing {

std::optional<std::string> staleness(const Freshness& promised, std::optional<std::uint64_t> highest_accepted,
                                     std::chrono::system_clock::time_point now, const DocumentNames& names) {
  if (!promised.sequence) {
    return fmt::format("a signed {} must carry a positive integer sequence", names.document);
  }
  // An equal sequence passes, since the same document is read again until the next publication:
  // with 7 accepted, 7 passes and 6 is refused.
  if (highest_accepted && *promised.sequence < *highest_accepted) {
    return fmt::format("sequence {} is lower than {}, accepted before: an older {} is being replayed",
                       *promised.sequence, *highest_accepted, names.subject);
  }
  // A missing expiry and one that does not parse both end up empty and are refused alike.
  const auto expires = promised.expires ? util::parse_rfc3339(*promised.expires) : std::nullopt;
  if (!expires) return fmt::format("a signed {} must carry an RFC 3339 expiry (expires)", names.document);
  // Compared in seconds: an expiry centuries ahead does not fit the
  // clock's nanoseconds.
  if (*expires + kExpiryGrace < std::chrono::floor<std::chrono::seconds>(now)) {
    return fmt::format("the {} expired at {}: the server is holding back newer {}s, or the publisher has not renewed it",
                       names.document, *promised.expires, names.subject);
  }
  // The grace bound is inclusive: an expiry at noon is accepted until noon the next day and
  // refused one second later.
  return std::nullopt;
}

}  // namespace morvane::signing
