#pragma once
// The news feed and the game-server status: two small JSON documents
// fetched for display. The back end only makes sure they are JSON; the page
// judges their content.

#include <chrono>
#include <string_view>

#include "foundation/error.hpp"
#include "foundation/json.hpp"

namespace morvane::net {
class HttpClient;
}

namespace morvane::feeds {

inline constexpr std::chrono::milliseconds kFeedTimeLimit = std::chrono::seconds(10);

/// Fetches the document at `url` (vetted by the secure-URL rule) and
/// answers it parsed, whatever its content. Errors: those of parsing the
/// URL and of fetching; `not-found` naming the URL on a 404 answer;
/// `other` "{url} is not valid JSON: {error}" for any other body.
Result<Json> fetch_feed(net::HttpClient& client, std::string_view url);

}  // namespace morvane::feeds
