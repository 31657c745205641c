#include "net/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <new>
#include <utility>

namespace morvane::net {

namespace {

// curl parses schemes it would not itself transfer too; the secure-URL
// rule, not the parser, decides what may be fetched.
constexpr unsigned kSetFlags = CURLU_NON_SUPPORT_SCHEME;

/// A URL handle of curl's, cleaned up when it goes.
struct HandleCleanup {
  void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};
using Handle = std::unique_ptr<CURLU, HandleCleanup>;

Handle new_handle() {
  Handle handle(curl_url());
  if (!handle) throw std::bad_alloc();
  return handle;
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

std::string part_of(CURLU* handle, CURLUPart which, unsigned flags) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

/// A relative path made only of plain segments (letters, digits and
/// "-._~", no dot segments, no empty ones): what a release lists for each
/// of its files. Resolved against a folder URL it is the folder's text
/// followed by itself, which curl's resolution would only find again.
bool is_plain_relative_path(std::string_view reference) {
  if (reference.empty()) return false;
  std::size_t segment_start = 0;
  for (std::size_t i = 0; i <= reference.size(); ++i) {
    if (i == reference.size() || reference[i] == '/') {
      const std::string_view segment = reference.substr(segment_start, i - segment_start);
      if (segment.empty() || segment == "." || segment == "..") return false;
      segment_start = i + 1;
      continue;
    }
    const char c = reference[i];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  Handle handle = new_handle();
  if (auto set = set_url(handle.get(), text); !set) return std::unexpected(std::move(set.error()));
  return Url(part_of(handle.get(), CURLUPART_URL, 0));
}

std::string Url::part(int which, unsigned flags) const {
  // Parsed again from the normalised text, which curl reads back as the
  // same URL: holding only the text keeps a URL small (a plan holds one
  // per file), and its parts are asked for rarely.
  Handle handle = new_handle();
  if (!set_url(handle.get(), text_)) return {};
  return part_of(handle.get(), static_cast<CURLUPart>(which), flags);
}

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
  // A release of many files resolves a plain name against its folder for
  // each of them: joined as text, not parsed three times by curl.
  if (text_.ends_with('/') && text_.find_first_of("?#") == std::string::npos && is_plain_relative_path(reference)) {
    return Url(text_ + std::string(reference));
  }
  Handle handle = new_handle();
  if (auto set = set_url(handle.get(), text_); !set) return std::unexpected(std::move(set.error()));
  if (auto set = set_url(handle.get(), reference); !set) return std::unexpected(std::move(set.error()));
  return Url(part_of(handle.get(), CURLUPART_URL, 0));
}

Result<Url> Url::as_folder() const {
  std::string url = text_;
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
