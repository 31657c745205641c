/*
 * Checks the table of embedded page files in three ways: the content type chosen from a path, the
 * lookup of a path, and the agreement of the whole table with the built folder. The lookup tests
 * fix which spellings reach a file. The later tests build on that lookup: one follows the
 * references inside the index, the other walks the folder and compares names, types and bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "ui_assets/ui_assets.hpp"

// Built only together with the page; MORVANE_UI_DIST is the folder the page
// was built into, which the table must mirror exactly.

namespace morvane::ui_assets {
namespace {

// Borrows the asset's bytes without a copy, and carries their length so that a zero byte does not
// end the text.
std::string_view text_of(const UiAsset& asset) {
  return {reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()};
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
  // string, not an error.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ContentTypeFor, ChoosesByTheFileNamesExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"index.html", "text/html"},
      {"assets/index-Bx81_a.js", "text/javascript"},
      {"assets/index-C2k9.css", "text/css"},
      {"assets/cinzel-latin-wght-normal-AbC.woff2", "font/woff2"},
      {"assets/eb-garamond-latin-wght-italic.woff", "font/woff"},
      {"art/background.webp", "image/webp"},
      {"art/background.webm", "video/webm"},
      {"art/BACKGROUND.JPG", "image/jpeg"},
      {"favicon.svg", "image/svg+xml"},
      {"assets/index.js.map", "application/json"},
      {"LICENSE", "application/octet-stream"},
      {"assets.js/LICENSE", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(content_type_for(path), type);
  }
}

TEST(FindUiAsset, ServesTheIndexAtTheRootAsHtml) {
  const UiAsset* index = find_ui_asset("index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->content_type, "text/html");
  EXPECT_NE(text_of(*index).find("<script"), std::string_view::npos);
  for (std::string_view root : {"", "/", "/index.html"}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(find_ui_asset(root), index);
  }
}

TEST(FindUiAsset, RefusesPathsThatAreNotExactlyAFile) {
  for (std::string_view path : {"missing.html", "INDEX.HTML", "//index.html", "./index.html",
                                "../index.html", "assets", "assets/", "index.html?x=1"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(find_ui_asset(path), nullptr);
  }
}

// A wrong base path in the bundler's settings or an asset the generator
// skipped would leave the window with a blank page; both show up here.
TEST(FindUiAsset, EverythingTheIndexLoadsIsEmbedded) {
  const UiAsset* index = find_ui_asset("index.html");
  ASSERT_NE(index, nullptr);
  const std::string html(text_of(*index));
  // The re delimiter is needed because the pattern itself holds )", which would end a plain raw
  // string.
  const std::regex reference(R"re((?:src|href)="([^"]+)")re");
  std::vector<std::string> missing;
  bool found_script = false;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it) {
    std::string target = (*it)[1];
    if (target.starts_with("http:") || target.starts_with("https:") || target.starts_with("data:")) continue;
    // The lookup refuses a leading ./, so ./assets/a.js must be looked up as assets/a.js.
    if (target.starts_with("./")) target.erase(0, 2);
    const UiAsset* asset = find_ui_asset(target);
    if (asset == nullptr) {
      missing.push_back(target);
    } else if (asset->content_type == "text/javascript") {
      found_script = true;
    }
  }
  EXPECT_TRUE(missing.empty()) << "first missing: " << (missing.empty() ? "" : missing.front());
  // Without this check, an index in which the pattern matched nothing would leave missing empty
  // and pass.
  EXPECT_TRUE(found_script) << "index.html loads no embedded script";
}

TEST(UiAssets, MirrorTheBuiltPageByteForByte) {
  const std::filesystem::path dist = MORVANE_UI_DIST;
  std::vector<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    // Gives forward slashes on every platform, as the table's paths have.
    const std::string rel = entry.path().lexically_relative(dist).generic_string();
    on_disk.push_back(rel);
    SCOPED_TRACE(rel);
    const UiAsset* asset = find_ui_asset(rel);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->content_type, content_type_for(rel));
    EXPECT_TRUE(text_of(*asset) == read_file(entry.path())) << "embedded bytes differ from the file";
  }
  // Directory iteration has no fixed order. Only this side is sorted, so the table itself must be
  // in sorted order; an entry with no file on disk also fails the comparison below.
  std::ranges::sort(on_disk);
  std::vector<std::string> embedded;
  for (const auto& asset : ui_assets()) embedded.emplace_back(asset.path);
  EXPECT_EQ(embedded, on_disk);
}

}  // namespace
}  // namespace morvane::ui_assets
