#pragma once
// Fetching one whole document (release pointer, manifest, feeds) into
// memory, with the secure-URL rule, our redirect rule, a total time limit
// and a size cap.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/error.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace morvane::net {

/// Largest document accepted (64 MiB); exactly this size is accepted.
inline constexpr std::uint64_t kMaxDocumentBytes = 64ull * 1024 * 1024;

/// GETs `url` with "Cache-Control: no-cache" through `client` (a client
/// for documents).
/// Returns the body (gzip already decoded), or nothing when the server
/// answered 404. `total_limit` covers the whole call, redirects included.
/// Errors: `insecure-url` for a URL the secure rule refuses; `network`
/// "{url}: ..." for a failed request, another non-2xx status, a refused
/// redirect or a body over the cap ({url} is the full text of `url`).
Result<std::optional<std::string>> fetch_document(HttpClient& client, const Url& url,
                                                  std::chrono::milliseconds total_limit);

}  // namespace morvane::net
