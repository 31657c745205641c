#pragma once
// The page, served from the bytes compiled into the program under its own
// origin, morvane://app/. Nothing is read from disk, so what the player
// sees is exactly what was built and tested.

#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace morvane::shell {

inline constexpr std::string_view kPageScheme = "morvane";
inline constexpr std::string_view kPageUrl = "morvane://app/";

/// The policy the entry document is served with: the page may load and
/// fetch only from its own origin (no outside fetch, frames, scripts or
/// form targets). Navigation decisions alone do not stop a fetch.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; media-src 'self'; connect-src 'self'; worker-src 'self'; frame-src 'none'; "
    "child-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

/// Registers the scheme in `context` (as secure and CORS-enabled, so that
/// module scripts load) and serves every file of the built page from it.
/// Unknown paths and other hosts answer 404.
void register_page_scheme(WebKitWebContext* context);

/// True for a URL of the page's own origin.
bool is_page_url(std::string_view url);

}  // namespace morvane::shell
