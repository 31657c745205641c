#pragma once
// The built page (ui/dist), compiled into the program so that the window can
// serve it without reading files beside the executable.

#include <cstddef>
#include <span>
#include <string_view>

namespace morvane::ui_assets {

/// One file of the built page.
struct UiAsset {
  /// Relative to the page's root, "/"-separated: "index.html", "assets/index-1a2b3c.js".
  std::string_view path;
  /// The MIME type to serve it with, without parameters ("text/html").
  std::string_view content_type;
  std::span<const std::byte> bytes;
};

/// Finds a file by the path part of a request URL (no query or fragment).
/// One leading "/" is ignored and the root ("" or "/") is "index.html"; the
/// match is otherwise exact and case-sensitive. Returns nullptr when the page
/// has no such file. The result lives as long as the program.
const UiAsset* find_ui_asset(std::string_view path);

/// Every file of the page, sorted by path. Empty when the program was built
/// without the page (MORVANE_BUILD_UI off).
std::span<const UiAsset> ui_assets();

/// The MIME type a file is served with, chosen by its extension (letter case
/// ignored); "application/octet-stream" for anything unknown.
std::string_view content_type_for(std::string_view path);

}  // namespace morvane::ui_assets
