/*
 * Downloads one document into a string through Request, with DocumentReceiver collecting the body
 * and enforcing the size cap. The URL is checked first, then the request runs to its end under one
 * deadline, and the way it ended is turned into a body, an empty optional or a network error.
 */
#include "net/fetch_document.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <string_view>

#include "net/request.hpp"
#include "net/secure_url.hpp"
#include "net/status_phrase.hpp"

namespace morvane::net {

namespace {

/// Takes a document's body into memory, up to the cap.
struct DocumentReceiver final : Receiver {
  std::string body;
  /// The length a success answer declared, when over the cap.
  std::optional<std::uint64_t> refused_length;
  bool body_too_large = false;

  bool on_success(const Response& response) override {
    // A length counts as declared only if the whole value parses as a number; "12abc" is ignored,
    // and the check in on_body then does the limiting.
    std::optional<std::uint64_t> declared;
    if (auto value = response.header("content-length")) {
      std::uint64_t length = 0;
      auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
      if (error == std::errc() && end == value->data() + value->size()) declared = length;
    }
    if (declared && *declared > kMaxDocumentBytes) {
      refused_length = declared;
      return false;
    }
    if (declared) body.reserve(static_cast<std::size_t>(*declared));
    return true;
  }

  // Still needed after the length check: the length may be missing, and a gzip body is counted
  // here after decoding, so a small declared length can grow past the cap.
  bool on_body(std::string_view chunk) override {
    if (body.size() + chunk.size() > kMaxDocumentBytes) {
      body_too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  }
};

}  // namespace

Result<std::optional<std::string>> fetch_document(HttpClient& client, const Url& url,
                                                  std::chrono::milliseconds total_limit) {
  if (auto secure = ensure_secure_url(url); !secure) return std::unexpected(secure.error());

  const std::string first_url = url.text();
  auto fail = [&](std::string_view description) {
    return std::unexpected(LauncherError::network(fmt::format("{}: {}", first_url, description)));
  };

  DocumentReceiver document;
  const std::array<std::string, 1> headers{"Cache-Control: no-cache"};
  auto request = Request::create(client, url, headers, document);
  if (!request) return std::unexpected(request.error());
  // An absolute point in time, so that redirects share the limit and no hop starts it afresh.
  request->set_deadline(std::chrono::steady_clock::now() + total_limit);

  const Outcome outcome = request->perform();
  switch (outcome.ending) {
    case Ending::Complete:
      return std::optional<std::string>(std::move(document.body));
    case Ending::Stopped:
      if (document.refused_length) return fail(fmt::format("response too large ({} bytes)", *document.refused_length));
      return fail("response too large");
    case Ending::Answered:
      // The empty optional means "not there"; a success with an empty body returns an engaged,
      // empty string instead.
      if (outcome.status == 404) return std::optional<std::string>();
      return fail(fmt::format("server answered {}", describe_status(outcome.status)));
    case Ending::Failed:
    case Ending::Unstarted:
      break;
  }
  return fail(outcome.failure);
}

}  // namespace morvane::net
