#pragma once
// Url: an absolute URL parsed and normalised by curl's URL API, the one
// URL type of the back end. Parsing, normalisation and resolution of
// relative references are curl's; this type holds the normalised text that
// parsing produced, so a Url is always one that parsed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/error.hpp"

namespace morvane::net {

class Url {
 public:
  /// Parses an absolute URL. Schemes curl does not transfer (ftp, custom
  /// ones) still parse, so that policy code can refuse them by name. The
  /// error is other, its text the URL parser's description of the fault.
  static Result<Url> parse(std::string_view text);

  /// The full, normalised text (for example "http://127.0.0.1/" for
  /// "http://127.1"). Stable for a given URL; used in messages.
  const std::string& text() const noexcept { return text_; }
  /// The scheme in lower case.
  std::string scheme() const;
  /// The host as written after normalisation, letter case kept; an IPv6
  /// address comes without its brackets and without a zone.
  std::string host() const;
  /// The explicit port, or the scheme's default one (80, 443, ...);
  /// absent for a scheme without a known default and no explicit port.
  std::optional<std::uint16_t> port() const;

  /// Resolves a reference (absolute or relative, such as "../files/a.pak"
  /// or "/b") against this URL, as a browser would.
  Result<Url> resolve(std::string_view reference) const;

  /// The same URL with a path ending in "/", so that references resolve
  /// below it rather than beside it. The "/" goes at the end of the path,
  /// before any query or fragment (after a query it would move resolved
  /// references up one folder); a query or fragment is kept. A URL without
  /// an authority comes back unchanged.
  Result<Url> as_folder() const;

  friend bool operator==(const Url& a, const Url& b) { return a.text() == b.text(); }
  /// Whether the full, normalised text is `text`.
  friend bool operator==(const Url& url, std::string_view text) { return url.text() == text; }

 private:
  explicit Url(std::string text) noexcept : text_(std::move(text)) {}
  std::string part(int which, unsigned flags) const;

  std::string text_;
};

}  // namespace morvane::net
