#pragma once
// The launcher's one window: a frameless GTK window holding the web view
// that shows the page, locked to the page's own origin. It remembers its
// size, position and maximised state between runs, and does the window
// operations the page asks for.

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/file_ops.hpp"
#include "shell/window_state.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace morvane::shell {

struct WindowOptions {
  /// The window state is read and written through operations from here.
  platform::FileOpsFactory& file_ops;
  /// Where the window state is kept; absent: nothing is remembered.
  std::optional<std::filesystem::path> state_file;
  /// Lets WebKit's WebDriver drive this window (tests start it so).
  bool automation = false;
  /// Shows the web inspector on request (MORVANE_DEVTOOLS=1).
  bool developer_tools = false;
  /// Called on the main thread when the player closes the window.
  std::function<void()> on_close;
};

class LauncherWindow {
 public:
  explicit LauncherWindow(WindowOptions options);
  ~LauncherWindow();
  LauncherWindow(const LauncherWindow&) = delete;
  LauncherWindow& operator=(const LauncherWindow&) = delete;

  WebKitWebView* view() const noexcept { return view_; }
  WebKitUserContentManager* content() const noexcept { return content_; }
  GtkWindow* window() const noexcept;

  /// Loads the page and shows the window.
  void show();

  void minimize();
  /// Un-minimises, shows and focuses the window.
  void restore();
  /// Starts moving the window with the pointer, but only while the primary
  /// button of the last press on the page is still down: a quick click
  /// that was already released must not leave the window stuck to the
  /// pointer.
  void start_drag();

  /// Writes the window state file (once; later calls do nothing).
  void save_state();

 private:
  void record_geometry();

  WindowOptions options_;
  WindowState state_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool saved_ = false;

  // The last primary-button press on the page, for start_drag.
  struct Press {
    int button = 0;
    int x_root = 0;
    int y_root = 0;
    unsigned time = 0;
    bool down = false;
  } press_;

  friend struct WindowSignals;
};

}  // namespace morvane::shell
