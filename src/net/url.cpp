#include "net/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <new>
#include <utility>

namespace morvane::net {

namespace {

// curl parses schemes it would not itself transfer too; the secure-URL
// rule, not the parser, decides what may be fetched.
constexpr unsigned kSetFlags = CURLU_NON_SUPPORT_SCHEME;

CURLU* duplicate(CURLU* handle) {
  CURLU* copy = curl_url_dup(handle);
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

/// Sets the URL part of `handle` from `text`; with a URL already in the
/// handle, a relative text is resolved against it.
Result<void> set_url(CURLU* handle, std::string_view text) {
  // curl reads a terminated string; an embedded NUL would silently cut it.
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(LauncherError::other(curl_url_strerror(CURLUE_MALFORMED_INPUT)));
  }
  const std::string terminated(text);
  if (CURLUcode rc = curl_url_set(handle, CURLUPART_URL, terminated.c_str(), kSetFlags); rc != CURLUE_OK) {
    return std::unexpected(LauncherError::other(curl_url_strerror(rc)));
  }
  return {};
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  CURLU* handle = curl_url();
  if (handle == nullptr) throw std::bad_alloc();
  Url url(handle);
  if (auto set = set_url(handle, text); !set) return std::unexpected(std::move(set.error()));
  return url;
}

Url::Url(const Url& other) : handle_(duplicate(other.handle_)) {}

Url& Url::operator=(const Url& other) {
  if (this != &other) {
    CURLU* copy = duplicate(other.handle_);
    curl_url_cleanup(handle_);
    handle_ = copy;
  }
  return *this;
}

Url::Url(Url&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Url& Url::operator=(Url&& other) noexcept {
  std::swap(handle_, other.handle_);
  return *this;
}

Url::~Url() { curl_url_cleanup(handle_); }

std::string Url::part(int which, unsigned flags) const {
  char* value = nullptr;
  if (curl_url_get(handle_, static_cast<CURLUPart>(which), &value, flags) != CURLUE_OK || value == nullptr) {
    return {};
  }
  std::string text(value);
  curl_free(value);
  return text;
}

std::string Url::text() const { return part(CURLUPART_URL, 0); }

std::string Url::scheme() const {
  std::string scheme = part(CURLUPART_SCHEME, 0);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

std::string Url::host() const {
  std::string host = part(CURLUPART_HOST, 0);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

std::optional<std::uint16_t> Url::port() const {
  const std::string text = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::uint16_t port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

Result<Url> Url::resolve(std::string_view reference) const {
  Url resolved(*this);
  if (auto set = set_url(resolved.handle_, reference); !set) return std::unexpected(std::move(set.error()));
  return resolved;
}

Result<Url> Url::as_folder() const {
  std::string url = text();
  const std::size_t authority = url.find("://");
  if (authority == std::string::npos) return *this;
  // In curl's normalised text the authority ends at the first "/", "?" or
  // "#", and the path at the first "?" or "#" after it.
  const std::size_t path_start = std::min(url.find_first_of("/?#", authority + 3), url.size());
  const std::size_t end = std::min(url.find_first_of("?#", path_start), url.size());
  if (end > 0 && url[end - 1] == '/') return *this;
  url.insert(end, 1, '/');
  return parse(url);
}

}  // namespace morvane::net
