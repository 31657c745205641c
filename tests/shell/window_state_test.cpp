/*
 * Checks that a window's size, position and maximised flag survive being saved and read back, and
 * that unusable files give defaults. It also checks when a remembered position is still usable on
 * the monitors present.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shell/window_state.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace morvane::shell {
namespace {

TEST(WindowState, RoundTripsAndFallsBackToTheDefaultsOnAnythingElse) {
  testing::TempDir dir;
  const auto file = dir.path() / "data" / ".window-state.json";
  EXPECT_EQ(read_window_state(testing::system_files(), file).width, kDefaultWidth) << "absent";

  // The negative x is valid, as a window may start left of the main screen.
  ASSERT_TRUE(save_window_state(testing::system_files(), file,
                                {.width = 1300, .height = 800, .position = Point{-40, 25}, .maximized = true}));
  const WindowState read = read_window_state(testing::system_files(), file);
  EXPECT_EQ(read.width, 1300);
  EXPECT_EQ(read.height, 800);
  ASSERT_TRUE(read.position);
  EXPECT_EQ(read.position->x, -40);
  EXPECT_EQ(read.position->y, 25);
  EXPECT_TRUE(read.maximized);

  // Sizes below the minimum are raised to it. One bad size, a string or a number too large for an
  // int, puts both back to their defaults. A position needs x and y as integers, so "x" alone or
  // 1.5 gives none.
  const struct {
    const char* text;
    int width;
    int height;
    bool has_position;
  } cases[] = {
      {"not json", kDefaultWidth, kDefaultHeight, false},
      {"[1, 2]", kDefaultWidth, kDefaultHeight, false},
      {R"({"width": 200, "height": 100, "x": 5, "y": 6})", kMinimumWidth, kMinimumHeight, true},
      {R"({"width": "wide", "height": 900, "x": 5})", kDefaultWidth, kDefaultHeight, false},
      {R"({"width": 1200, "height": 99999999999, "x": 1.5, "y": 2})", kDefaultWidth, kDefaultHeight, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testing::write_file(file, c.text);
    const WindowState state = read_window_state(testing::system_files(), file);
    EXPECT_EQ(state.width, c.width);
    EXPECT_EQ(state.height, c.height);
    EXPECT_EQ(state.position.has_value(), c.has_position);
    EXPECT_FALSE(state.maximized);
  }
}

// The window is 1180 wide, so at x = -1000 a strip of 180 remains on screen and is enough, while
// at -1100 the remaining 80 is not. Vertically, starting 15 above the top still passes and 30 does
// not.
TEST(WindowState, KeepsOnlyAPositionWhoseTitleStripCanBeGrabbed) {
  // Two screens side by side; the right one is smaller and lower.
  const std::vector<Rect> two_screens = {{0, 0, 1920, 1080}, {1920, 200, 1280, 800}};
  const std::vector<Rect> one_screen = {{0, 0, 1920, 1080}};
  const struct {
    const char* name;
    Point position;
    // Refers to the lists above instead of copying them; they outlive the table.
    const std::vector<Rect>& monitors;
    bool kept;
  } cases[] = {
      {"on the first screen", {100, 100}, one_screen, true},
      {"on the second screen", {2000, 300}, two_screens, true},
      {"the second screen is gone", {2000, 300}, one_screen, false},
      {"hanging off the left edge with enough strip showing", {-1000, 10}, one_screen, true},
      {"only a sliver of the strip on screen", {-1100, 10}, one_screen, false},
      {"title strip above the screen", {100, -30}, one_screen, false},
      {"title strip just below the top", {100, -15}, one_screen, true},
      {"below the bottom", {100, 1070}, one_screen, false},
      {"beside the smaller screen's top, where there is no screen", {2000, 0}, two_screens, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(title_strip_visible({.width = 1180, .height = 740, .position = c.position}, c.monitors), c.kept);
  }
  EXPECT_FALSE(title_strip_visible({}, one_screen)) << "no remembered position";
  EXPECT_FALSE(title_strip_visible({.position = Point{0, 0}}, {})) << "no monitor known";
}

}  // namespace
}  // namespace morvane::shell
