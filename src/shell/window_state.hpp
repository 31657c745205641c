#pragma once
// The window's remembered size, position and maximised state, kept in
// `.window-state.json` in the launcher's data folder between runs.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/file_ops.hpp"

namespace morvane::shell {

struct Point {
  int x = 0;
  int y = 0;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

inline constexpr int kDefaultWidth = 1180;
inline constexpr int kDefaultHeight = 740;
inline constexpr int kMinimumWidth = 980;
inline constexpr int kMinimumHeight = 640;

struct WindowState {
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  /// Absent: centred on the screen.
  std::optional<Point> position;
  bool maximized = false;
};

/// The state in `file`; the defaults when the file is absent or not ours.
/// Sizes below the minimum are raised to it. Read through operations from
/// `file_ops` confined to the file's folder.
WindowState read_window_state(platform::FileOpsFactory& file_ops, const std::filesystem::path& file);

/// Writes the state durably (the old file stays whole should this fail),
/// through operations from `file_ops` confined to the file's folder.
bool save_window_state(platform::FileOpsFactory& file_ops, const std::filesystem::path& file, const WindowState& state);

/// Whether a window placed as `state` says would show its title strip (the
/// page's drag region along its top) on one of `monitors` well enough to
/// be grabbed: a position remembered from a screen that is gone is not.
bool title_strip_visible(const WindowState& state, std::span<const Rect> monitors);

}  // namespace morvane::shell
