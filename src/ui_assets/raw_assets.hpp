#pragma once
// The table the build generates from ui/dist: only paths and bytes; the
// lookup in ui_assets.cpp adds the MIME types and the ordering.

#include <cstddef>
#include <span>
#include <string_view>

namespace morvane::ui_assets::detail {

struct RawAsset {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
};

/// Defined in the generated unit; empty when the page is not built.
extern const std::span<const RawAsset> kRawAssets;

}  // namespace morvane::ui_assets::detail
