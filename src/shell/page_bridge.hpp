#pragma once
// The bridge between the page and the back end inside the window. Before
// the page's first script, a user script defines `window.__morvane.post`,
// which hands a request text to native code through the script message
// handler "morvane". Commands go to the dispatcher (they run on the command
// pool); names starting with "shell:" go to the window's own facilities.
// Every answer and event goes back on the GTK main thread, in the order it
// was produced, by calling the page's `settle(id, ok, value)` or
// `emit(name, payload)` with the line passed as a string argument and
// parsed by the page's JSON parser: no value is ever spliced into script
// source.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/dispatcher.hpp"
#include "foundation/json.hpp"
#include "launcher/commands/router.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace morvane::shell {

/// Answers one shell call; may be called on any thread, once.
using Reply = std::function<void(commands::CallAnswer answer)>;

/// Carries out one "shell:" call on the main thread.
using ShellCallHandler = std::function<void(const std::string& name, const Json& args, Reply reply)>;

class PageBridge {
 public:
  /// Back-end calls run on `pool`, which must outlive the bridge.
  PageBridge(WebKitWebView* view, WebKitUserContentManager* content, const commands::Router& router,
             LauncherState& state, TaskPool& pool, bridge::Dispatcher::EndProcess end_process,
             ShellCallHandler shell_calls);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  /// Where back-end events go (game watchers, progress).
  EventSink& events() { return dispatcher_->events(); }

 private:
  void receive(std::string_view text);
  void queue_line(std::string line);
  void deliver_queued();

  WebKitWebView* view_;
  ShellCallHandler shell_calls_;
  std::unique_ptr<bridge::Dispatcher> dispatcher_;

  std::mutex mutex_;
  std::deque<std::string> outgoing_;
  bool delivery_scheduled_ = false;

  friend struct BridgeSignals;
};

}  // namespace morvane::shell
