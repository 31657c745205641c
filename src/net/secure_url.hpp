#pragma once
// The secure-transport rule: what the launcher may fetch at all. Every URL
// taken from configuration or from a downloaded document passes here
// before it is used, and so does every redirect target.

#include <string_view>

#include "foundation/error.hpp"
#include "net/url.hpp"

namespace morvane::net {

/// Accepts https anywhere and plain http only to this machine or a private
/// network (localhost, *.localhost, 10/8, 127/8, 172.16/12, 192.168/16,
/// 169.254/16, ::1, fc00::/7). Anything else is `insecure-url` carrying
/// the URL's full text.
Result<void> ensure_secure_url(const Url& url);

/// Parses a URL text and applies ensure_secure_url. A text that does not
/// parse is `other` with "bad URL {text}: {reason}".
Result<Url> parse_remote_url(std::string_view text);

}  // namespace morvane::net
