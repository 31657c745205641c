/*
 * Carries text between the page's script and the native back end, in both directions. A message
 * from the page is checked in on_message, parsed in receive, and handed either to the dispatcher
 * or to the shell call handler. Answers and events come back through queue_line and wait in a
 * queue guarded by a mutex, since they may be produced on other threads. An idle callback on the
 * main loop empties that queue and runs a small script in the page for each line.
 */
#include "shell/page_bridge.hpp"

#include <webkit2/webkit2.h>

#include "bridge/protocol.hpp"
#include "shell/page_scheme.hpp"

namespace morvane::shell {

namespace {

constexpr std::string_view kShellPrefix = "shell:";

// Runs at document start in the top frame, before any script of the page.
// `post` cannot be replaced; the page adds `settle` and `emit`.
constexpr std::string_view kPortScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.morvane;
  const port = {};
  Object.defineProperty(port, 'post', {
    value: (text) => handler.postMessage(String(text)),
    enumerable: true,
  });
  Object.defineProperty(window, '__morvane', { value: port });
})();)JS";

// Delivers one answer or event line. The line arrives as a string argument
// and is read by the page's JSON parser.
constexpr std::string_view kDeliverScript = R"JS(const message = JSON.parse(line);
const port = window.__morvane;
if (port === undefined) return;
if (Object.prototype.hasOwnProperty.call(message, 'event')) {
  if (typeof port.emit === 'function') port.emit(message.event, message.payload);
} else if (typeof port.settle === 'function') {
  port.settle(message.id, message.ok, message.ok ? message.value : message.error);
})JS";

}  // namespace

struct BridgeSignals {
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, PageBridge* self) {
    const char* at = webkit_web_view_get_uri(self->view_);
    // The address is read again for each message, because the handler belongs to the content
    // manager and stays registered whatever the view is showing.
    if (at == nullptr || !is_page_url(at)) return;  // only the page itself speaks to the back end
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    // The text is freed as soon as receive returns, so nothing may keep a view into it.
    self->receive(text);
    g_free(text);
  }

  static gboolean on_deliver(gpointer data) {
    static_cast<PageBridge*>(data)->deliver_queued();
    return G_SOURCE_REMOVE;
  }
};

PageBridge::PageBridge(WebKitWebView* view, WebKitUserContentManager* content, const commands::Router& router,
                       LauncherState& state, TaskPool& pool, bridge::Dispatcher::EndProcess end_process,
                       ShellCallHandler shell_calls)
    : view_(view), shell_calls_(std::move(shell_calls)) {
  dispatcher_ = std::make_unique<bridge::Dispatcher>(
      router, state, pool, [this](const std::string& line) { queue_line(line); }, std::move(end_process));

  const std::string script(kPortScript);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // Connected before the handler is registered, so that no message can arrive while nobody is
  // listening.
  g_signal_connect(content, "script-message-received::morvane", G_CALLBACK(BridgeSignals::on_message), this);
  webkit_user_content_manager_register_script_message_handler(content, "morvane");
}

void PageBridge::receive(std::string_view text) {
  auto request = bridge::parse_request(text);
  if (!request) {
    dispatcher_->refuse(request.error());
    return;
  }
  // The prefix stays on the name: "shell:open_url" reaches the shell handler in full, while a name
  // without it goes to the dispatcher.
  if (!request->cmd.starts_with(kShellPrefix)) {
    dispatcher_->handle(std::move(*request));
    return;
  }
  // The id is copied because the answer may come from a pool thread after this request is gone.
  const Json id = request->id;
  shell_calls_(request->cmd, request->args, [this, id](commands::CallAnswer answer) {
    queue_line(to_text(bridge::answer_object(id, answer)));
  });
}

void PageBridge::queue_line(std::string line) {
  std::lock_guard lock(mutex_);
  outgoing_.push_back(std::move(line));
  // Three lines queued before the main loop turns share one callback, which delivers all three in
  // order.
  if (delivery_scheduled_) return;
  delivery_scheduled_ = true;
  // Always from the main loop, never from inside this call: the caller
  // may be the main thread itself.
  g_idle_add_full(G_PRIORITY_DEFAULT, BridgeSignals::on_deliver, this, nullptr);
}

void PageBridge::deliver_queued() {
  std::deque<std::string> lines;
  {
    // The queue is emptied and the flag cleared under one lock. Were the flag cleared later, a
    // line added in between would schedule nothing and be left waiting. The scripts run after the
    // lock is released, so other threads can go on queueing.
    std::lock_guard lock(mutex_);
    lines.swap(outgoing_);
    delivery_scheduled_ = false;
  }
  const std::string body(kDeliverScript);
  for (const auto& line : lines) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // The key is the variable name under which kDeliverScript reads the text.
    g_variant_dict_insert_value(&arguments, "line", g_variant_new_string(line.c_str()));
    webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()),
                                                   g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
  }
}

}  // namespace morvane::shell
