#include "shell/launcher_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "foundation/log.hpp"
#include "foundation/product.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "shell/graphics_device.hpp"
#include "shell/page_scheme.hpp"

namespace morvane::shell {

namespace {

// A loopback port nothing listens on (the discard service's, long retired).
constexpr const char* kNoNetworkProxy = "http://127.0.0.1:9";

std::vector<Rect> monitor_areas(GdkDisplay* display) {
  std::vector<Rect> areas;
  for (int i = 0; display != nullptr && i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    areas.push_back({area.x, area.y, area.width, area.height});
  }
  return areas;
}

}  // namespace

/// The GTK and WebKit signal handlers, with access to the window's state.
struct WindowSignals {
  static gboolean on_delete(GtkWidget*, GdkEvent*, LauncherWindow* self) {
    if (self->options_.on_close) self->options_.on_close();
    return TRUE;  // the application ends the window itself
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, LauncherWindow* self) {
    self->record_geometry();
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, LauncherWindow* self) {
    self->state_.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
  }

  static gboolean on_press(GtkWidget*, GdkEventButton* event, LauncherWindow* self) {
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
      self->press_ = {static_cast<int>(event->button), static_cast<int>(event->x_root),
                      static_cast<int>(event->y_root), event->time, true};
    }
    return FALSE;  // the page gets the press as well
  }

  static gboolean on_release(GtkWidget*, GdkEventButton* event, LauncherWindow* self) {
    if (event->button == GDK_BUTTON_PRIMARY) self->press_.down = false;
    return FALSE;
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // no menu: nothing in it is for a player
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      log::warn(log::target::kShell, "refused to open a new window");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(
        webkit_navigation_policy_decision_get_navigation_action(navigation));
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri != nullptr && is_page_url(uri)) return FALSE;
    // Links the page means to open go through open_url, to the browser.
    log::warn(log::target::kShell, "refused to leave the page for {}", uri != nullptr ? uri : "(no address)");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static gboolean on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // The page's state lives in the back end; showing it again is enough.
    log::error(log::target::kShell, "the page's process ended ({}); loading the page again", static_cast<int>(reason));
    webkit_web_view_load_uri(view, std::string(kPageUrl).c_str());
    return TRUE;
  }

  static WebKitWebView* on_create_view(WebKitAutomationSession*, LauncherWindow* self) { return self->view_; }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, LauncherWindow* self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "morvane-launcher");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), self);
  }
};

LauncherWindow::LauncherWindow(WindowOptions options) : options_(std::move(options)) {
  if (options_.state_file) state_ = read_window_state(options_.file_ops, *options_.state_file);

  context_ = webkit_web_context_new_ephemeral();  // the page keeps nothing in the browser
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(context_);
  // The page never needs the network: it talks to the back end through the
  // bridge. The content policy and the navigation policy refuse every
  // outside address, but the engine may still open a connection ahead of a
  // navigation it is about to refuse; a proxy on a closed port keeps even
  // that from leaving the machine.
  WebKitNetworkProxySettings* no_network = webkit_network_proxy_settings_new(kNoNetworkProxy, nullptr);
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context_),
                                                         WEBKIT_NETWORK_PROXY_MODE_CUSTOM, no_network);
  webkit_network_proxy_settings_free(no_network);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(WindowSignals::on_automation_started), this);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options_.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Without a graphics processor the engine's accelerated compositing runs
  // its OpenGL on the CPU: on this page that cost half again the memory of
  // all its processes and nearly twice the CPU time while idle, for nothing
  // a player would see. Paint in software then (bench/window_bench.sh).
  if (!has_graphics_device()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  content_ = webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings,
                                       "user-content-manager", content_, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  // The page draws its own dark scene; no white flash before it.
  GdkRGBA background{0.043, 0.024, 0.012, 1.0};
  webkit_web_view_set_background_color(view_, &background);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  // The window's own colour shows until the page's first frame: make it
  // the page's night sky rather than the theme's light grey.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #0b0603; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  const std::string title(product::kName);
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_decorated(window, FALSE);  // the page draws the title strip
  gtk_window_set_resizable(window, TRUE);
  GdkGeometry minimum{};
  minimum.min_width = kMinimumWidth;
  minimum.min_height = kMinimumHeight;
  gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(window, state_.width, state_.height);
  if (title_strip_visible(state_, monitor_areas(gdk_display_get_default()))) {
    gtk_window_move(window, state_.position->x, state_.position->y);
  } else {
    // First start, or remembered on a screen that is gone.
    state_.position.reset();
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  if (state_.maximized) gtk_window_maximize(window);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(WindowSignals::on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(WindowSignals::on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(WindowSignals::on_window_state), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(WindowSignals::on_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(WindowSignals::on_release), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(WindowSignals::on_context_menu), nullptr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(WindowSignals::on_decide_policy), nullptr);
  g_signal_connect(view_, "permission-request", G_CALLBACK(WindowSignals::on_permission), nullptr);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(WindowSignals::on_web_process_gone), nullptr);
}

LauncherWindow::~LauncherWindow() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
  if (content_ != nullptr) g_object_unref(content_);
  if (context_ != nullptr) g_object_unref(context_);
}

GtkWindow* LauncherWindow::window() const noexcept { return GTK_WINDOW(window_); }

void LauncherWindow::show() {
  webkit_web_view_load_uri(view_, std::string(kPageUrl).c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void LauncherWindow::minimize() { gtk_window_iconify(GTK_WINDOW(window_)); }

void LauncherWindow::restore() {
  // Each step on its own: a window manager may refuse one and not the others.
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
  gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
}

void LauncherWindow::start_drag() {
  if (!press_.down) return;
  GdkWindow* surface = gtk_widget_get_window(window_);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (surface == nullptr || pointer == nullptr) return;
  GdkModifierType buttons{};
  gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &buttons);
  if ((buttons & GDK_BUTTON1_MASK) == 0) {
    press_.down = false;  // released before the page asked
    return;
  }
  gtk_window_begin_move_drag(GTK_WINDOW(window_), press_.button, press_.x_root, press_.y_root, press_.time);
}

void LauncherWindow::record_geometry() {
  if (state_.maximized || !gtk_widget_get_visible(window_)) return;
  GtkWindow* window = GTK_WINDOW(window_);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  int x = 0;
  int y = 0;
  gtk_window_get_position(window, &x, &y);
  state_.width = width;
  state_.height = height;
  state_.position = Point{x, y};
}

void LauncherWindow::save_state() {
  if (saved_ || !options_.state_file) return;
  saved_ = true;
  if (!state_.maximized) record_geometry();
  if (!save_window_state(options_.file_ops, *options_.state_file, state_)) {
    log::warn(log::target::kShell, "could not save the window state to {}",
              platform::path_to_utf8(*options_.state_file));
  }
}

}  // namespace morvane::shell
