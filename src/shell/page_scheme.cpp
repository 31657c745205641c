/*
 * Answers requests for the page's scheme from assets built into the program. Once
 * register_page_scheme has run on a web context, WebKit calls serve for a request, serve looks up
 * the asset, and finish builds the response with its status, type and headers. A request that
 * matches nothing gets a short plain-text 404 by the same route.
 */
#include "shell/page_scheme.hpp"

#include <webkit2/webkit2.h>

#include <string>

#include "ui_assets/ui_assets.hpp"

namespace morvane::shell {

namespace {

constexpr std::string_view kNotFound = "Not found";

void finish(WebKitURISchemeRequest* request, guint status, std::string_view content_type, const void* bytes,
            gsize size, bool entry_document) {
  // The stream neither copies nor frees the bytes, so they must stay valid until WebKit has read
  // them.
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const std::string type(content_type);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The type also as a header, so that fetch() and module loading see it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (entry_document) {
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const ui_assets::UiAsset* asset =
      uri != nullptr && path != nullptr && is_page_url(uri) ? ui_assets::find_ui_asset(path) : nullptr;
  if (asset == nullptr) {
    finish(request, 404, "text/plain", kNotFound.data(), kNotFound.size(), false);
    return;
  }
  finish(request, 200, asset->content_type, asset->bytes.data(), asset->bytes.size(),
         asset->content_type == "text/html");
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool is_page_url(std::string_view url) { return url.starts_with(kPageUrl); }

}  // namespace morvane::shell
