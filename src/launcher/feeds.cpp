/*
 * Fetches a JSON document in steps that each end the call with their own error, so a URL that
 * fails parsing is never requested.
 */
#include "launcher/feeds.hpp"

#include <string>

#include "foundation/strict_json.hpp"
#include "net/fetch_document.hpp"
#include "net/secure_url.hpp"

namespace morvane::feeds {

Result<Json> fetch_feed(net::HttpClient& client, std::string_view url) {
  auto parsed_url = net::parse_remote_url(url);
  if (!parsed_url) return std::unexpected(std::move(parsed_url.error()));
  auto body = net::fetch_document(client, *parsed_url, kFeedTimeLimit);
  if (!body) return std::unexpected(std::move(body.error()));
  // The Result checked above covers a failed fetch; the optional inside it is empty when there is
  // no document.
  if (!*body) return std::unexpected(LauncherError::not_found(std::string(url)));
  auto document = util::parse_json_strict(**body);
  if (!document) {
    return std::unexpected(LauncherError::other(std::string(url) + " is not valid JSON: " + document.error().detail()));
  }
  return std::move(*document);
}

}  // namespace morvane::feeds
