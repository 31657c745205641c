/*
 * Turns the generated table of paths and bytes into a list sorted by path, with a MIME type added
 * to each entry, and looks files up in it. The list is built by whichever of ui_assets and
 * find_ui_asset is called first, and both then share it. The bytes are viewed in place, not
 * copied.
 */
#include "ui_assets/ui_assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

#include "ui_assets/raw_assets.hpp"

namespace morvane::ui_assets {
namespace {

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  // A suffix longer than the text would put the start of the comparison before the text's first
  // character.
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) {
                      // std::tolower needs a value in the range of unsigned char, so a negative
                      // char is converted first.
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

// Built once on first use; the generated table is in build order, so the
// sorting happens here rather than trusting the generator.
const std::vector<UiAsset>& table() {
  static const std::vector<UiAsset> assets = [] {
    std::vector<UiAsset> out;
    out.reserve(detail::kRawAssets.size());
    for (const auto& raw : detail::kRawAssets) {
      out.push_back(UiAsset{raw.path, content_type_for(raw.path),
                            std::as_bytes(std::span(raw.data, raw.size))});
    }
    // find_ui_asset searches by halves and depends on this order.
    std::ranges::sort(out, {}, &UiAsset::path);
    return out;
  }();
  return assets;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".webm", "video/webm"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& [extension, type] : kTypes) {
    // The strict comparison leaves a file named just ".html" without a match.
    if (name.size() > extension.size() && ends_with_ignoring_case(name, extension)) return type;
  }
  return "application/octet-stream";
}

std::span<const UiAsset> ui_assets() { return table(); }

const UiAsset* find_ui_asset(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  const auto& assets = table();
  const auto it = std::ranges::lower_bound(assets, path, {}, &UiAsset::path);
  // lower_bound gives the first path not less than the one asked for, so a missing file lands on
  // its neighbour or the end.
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace morvane::ui_assets
