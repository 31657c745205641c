/*
 * Decides whether a URL may be fetched, judging plain http by the host as it is written in the
 * URL. A host passes as a localhost name or as an address in a private range; a different name is
 * refused. parse_remote_url puts parsing in front of that rule, so callers holding raw text get
 * both checks in one call.
 */
#include "net/secure_url.hpp"

#include <fmt/format.h>

#include "foundation/unicode.hpp"
#include "platform/platform.hpp"

namespace morvane::net {

namespace {

bool is_localhost_name(std::string_view host) {
  constexpr std::string_view kName = "localhost";
  constexpr std::string_view kSuffix = ".localhost";
  // The suffix keeps its dot, so app.localhost passes and notlocalhost does not; the size test
  // shuts out a bare .localhost.
  return util::equals_ignore_ascii_case(host, kName) ||
         (host.size() > kSuffix.size() && util::equals_ignore_ascii_case(host.substr(host.size() - kSuffix.size()), kSuffix));
}

bool is_private_address(const platform::IpAddress& address) {
  const auto& b = address.bytes;
  if (address.family == platform::IpAddress::Family::V4) {
    // The mask covers 172.16 to 172.31: 20 & 0xF0 is 16, but 32 & 0xF0 is 32.
    return b[0] == 10 || b[0] == 127 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254);
  }
  bool loopback = b[15] == 1;
  for (std::size_t i = 0; i < 15 && loopback; ++i) loopback = b[i] == 0;
  // Ignoring the lowest bit accepts both 0xFC and 0xFD.
  const bool unique_local = (b[0] & 0xFE) == 0xFC;
  return loopback || unique_local;
}

bool is_local_or_private_host(std::string_view host) {
  if (is_localhost_name(host)) return true;
  const auto address = platform::parse_ip_address(host);
  return address && is_private_address(*address);
}

}  // namespace

Result<void> ensure_secure_url(const Url& url) {
  const std::string scheme = url.scheme();
  if (scheme == "https") return {};
  if (scheme == "http" && is_local_or_private_host(url.host())) return {};
  return std::unexpected(LauncherError::insecure_url(url.text()));
}

Result<Url> parse_remote_url(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return std::unexpected(LauncherError::other(fmt::format("bad URL {}: {}", text, url.error().detail())));
  if (auto secure = ensure_secure_url(*url); !secure) return std::unexpected(secure.error());
  return std::move(*url);
}

}  // namespace morvane::net
