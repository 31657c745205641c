#include "shell/window_state.hpp"

#include <algorithm>

#include "foundation/json.hpp"
#include "platform/file_ops.hpp"
#include "platform/platform.hpp"

namespace morvane::shell {

namespace {

// The part of the window the player grabs to move it, and how much of it
// must lie on one monitor for the position to be kept.
constexpr int kTitleStripHeight = 40;
constexpr int kVisibleWidth = 120;
constexpr int kVisibleHeight = 20;

std::optional<int> whole_number(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<long long>();
  if (value < -1'000'000 || value > 1'000'000) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

WindowState read_window_state(platform::FileOpsFactory& file_ops, const std::filesystem::path& file) {
  WindowState state;
  auto text = file_ops.confined_to(file.parent_path())->read_file(file, 64 * 1024);
  if (!text) return state;
  const Json saved = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!saved.is_object()) return state;
  auto width = whole_number(saved, "width");
  auto height = whole_number(saved, "height");
  if (width && height) {
    state.width = std::max(*width, kMinimumWidth);
    state.height = std::max(*height, kMinimumHeight);
  }
  auto x = whole_number(saved, "x");
  auto y = whole_number(saved, "y");
  if (x && y) state.position = Point{*x, *y};
  if (auto found = saved.find("maximized"); found != saved.end() && found->is_boolean()) {
    state.maximized = found->get<bool>();
  }
  return state;
}

bool save_window_state(platform::FileOpsFactory& file_ops, const std::filesystem::path& file,
                       const WindowState& state) {
  Json saved = Json::object();
  saved["width"] = state.width;
  saved["height"] = state.height;
  if (state.position) {
    saved["x"] = state.position->x;
    saved["y"] = state.position->y;
  }
  saved["maximized"] = state.maximized;
  // The data folder is the root: created when missing, never passed
  // through a link below it.
  const auto files = file_ops.confined_to(file.parent_path());
  if (!files->create_directories(file.parent_path())) return false;
  // Replaced by a rename: a crash while saving keeps the last size and
  // position rather than none.
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  return files->replace_file_durably(file, temporary, to_text(saved)).has_value();
}

bool title_strip_visible(const WindowState& state, std::span<const Rect> monitors) {
  if (!state.position) return false;
  const Rect strip{state.position->x, state.position->y, state.width, kTitleStripHeight};
  return std::ranges::any_of(monitors, [&](const Rect& monitor) {
    const int left = std::max(strip.x, monitor.x);
    const int right = std::min(strip.x + strip.width, monitor.x + monitor.width);
    const int top = std::max(strip.y, monitor.y);
    const int bottom = std::min(strip.y + strip.height, monitor.y + monitor.height);
    return right - left >= std::min(kVisibleWidth, strip.width) && bottom - top >= kVisibleHeight;
  });
}

}  // namespace morvane::shell
