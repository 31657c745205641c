/*
 * Fetches one document into memory and follows redirects itself. A single handle serves every hop:
 * its header and body callbacks write into one Hop record, and after each transfer the loop reads
 * that record to return the body, move on to the next URL or fail. One deadline covers all hops
 * together. A 2xx answer gives the body, a 404 gives an empty optional, and other outcomes are
 * errors.
 */
#include "core/net/fetch_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "core/net/secure_url.hpp"
#include "core/net/status_phrase.hpp"
#include "core/net/transport_error.hpp"

namespace morvane::net {

namespace {

using Clock = std::chrono::steady_clock;

/// Bodies of answers we do not use are read and dropped up to this size so
/// the connection stays reusable; beyond it the transfer is cut.
constexpr std::uint64_t kDiscardLimit = 64 * 1024;

// Only `text` is lowered, and only its ASCII letters, so `prefix` must be given in lower case:
// "HTTP/1.1 200" matches "http/".
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Returns a view into `text`, or an empty one when there is nothing but whitespace; that is how
// the "\r\n" ending a header block is recognised.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

/// What one request/response exchange (one hop) produced.
struct Hop {
  long status = 0;  ///< status of the final (non-1xx) response; 0 before it
  std::optional<std::uint64_t> declared_length;
  std::optional<std::uint64_t> refused_length;  ///< declared length over the cap
  // Set when the bytes received pass the cap, which catches answers that declare no length or grow
  // past the cap once gzip is decoded.
  bool body_too_large = false;
  std::uint64_t discarded = 0;
  std::string body;
};

/// Follows the header lines of the current hop. Returns false to stop the
/// transfer as soon as a 2xx answer declares a body over the cap.
bool on_header_line(Hop& hop, EasyHandle& handle, std::string_view line) {
  if (starts_with_nocase(line, "http/")) {
    // A new header block (after a 1xx answer): start over.
    hop.declared_length.reset();
    return true;
  }
  if (starts_with_nocase(line, "content-length:")) {
    const std::string_view value = trim(line.substr(std::string_view("content-length:").size()));
    std::uint64_t length = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    // The whole value must be a number that fits: "12, 12" or an overflowing value leaves the
    // length unknown, and the cap is then enforced chunk by chunk.
    if (error == std::errc() && end == value.data() + value.size()) hop.declared_length = length;
    return true;
  }
  if (!trim(line).empty()) return true;

  // The blank line ending a header block.
  const long status = handle.response_code();
  // An interim 1xx block is not the answer, so the status stays 0 and the next block is awaited.
  if (status < 200) return true;
  hop.status = status;
  if (is_success(status) && hop.declared_length && *hop.declared_length > kMaxDocumentBytes) {
    hop.refused_length = hop.declared_length;
    return false;
  }
  // The length has passed the cap check above, so this allocation is bounded. For a gzip body it
  // counts compressed bytes and is only a starting size.
  if (is_success(status) && hop.declared_length) hop.body.reserve(static_cast<std::size_t>(*hop.declared_length));
  return true;
}

// Returning false makes curl stop with a write error. For an unused body in 16384-byte chunks,
// four chunks reach exactly 65536 and pass; the fifth stops the transfer.
bool on_body_chunk(Hop& hop, std::string_view chunk) {
  if (!is_success(hop.status)) {
    hop.discarded += chunk.size();
    return hop.discarded <= kDiscardLimit;
  }
  if (hop.body.size() + chunk.size() > kMaxDocumentBytes) {
    hop.body_too_large = true;
    return false;
  }
  hop.body.append(chunk);
  return true;
}

}  // namespace

Result<std::optional<std::string>> fetch_document(const Url& url, std::chrono::milliseconds total_limit) {
  return fetch_document(document_client(), url, total_limit);
}

Result<std::optional<std::string>> fetch_document(HttpClient& client, const Url& url,
                                                  std::chrono::milliseconds total_limit) {
  if (auto secure = ensure_secure_url(url); !secure) return std::unexpected(secure.error());

  // Errors name the URL the caller asked for, even when a later hop failed.
  const std::string first_url = url.text();
  auto fail = [&](std::string_view description) {
    return std::unexpected(LauncherError::network(fmt::format("{}: {}", first_url, description)));
  };

  auto prepared = client.new_handle();
  if (!prepared) return std::unexpected(prepared.error());
  EasyHandle& handle = *prepared;
  const std::array<std::string, 1> headers{"Cache-Control: no-cache"};
  handle.set_headers(headers);

  Hop hop;
  handle.on_header([&](std::string_view line) { return on_header_line(hop, handle, line); });
  handle.on_body([&](std::string_view chunk) { return on_body_chunk(hop, chunk); });

  const auto deadline = Clock::now() + total_limit;
  Url current = url;
  std::size_t urls_visited = 1;
  for (;;) {
    // Rounded up, so that 0.4 ms left still counts as 1 ms and not as an expired deadline.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining <= std::chrono::milliseconds::zero()) {
      return fail(describe_transport_error(TransportError::timed_out()));
    }
    handle.set_total_limit(remaining);
    handle.set_url(current);
    // The callbacks hold a reference to this object, so assigning to it clears the previous hop's
    // status and body without installing them again.
    hop = Hop{};
    const CURLcode code = handle.perform();

    // Both size refusals also end the transfer with a write error, so they are tested before
    // curl's code to keep the more precise message.
    if (hop.refused_length) return fail(fmt::format("response too large ({} bytes)", *hop.refused_length));
    if (hop.body_too_large) return fail("response too large");
    // No complete answer: the request itself failed.
    if (hop.status == 0) return fail(describe_transport_error(handle.transport_error(code)));

    if (is_success(hop.status)) {
      // A 2xx body that broke off midway is an error, never a short document. For other statuses
      // the code is ignored, since the discard limit may have cut the transfer.
      if (code != CURLE_OK) return fail(describe_transport_error(handle.transport_error(code)));
      return std::optional<std::string>(std::move(hop.body));
    }

    if (is_redirect_status(hop.status)) {
      // A redirect status without a target falls through and is reported as an ordinary server
      // answer.
      if (auto location = handle.redirect_url()) {
        auto target = Url::parse(*location);
        std::optional<std::string> refusal;
        if (!target) {
          // The count is tested first here as well, so a fifth URL that redirects gives "too many
          // redirects" whether or not its target parses.
          refusal = urls_visited >= kMaxUrlsPerRequest ? "too many redirects" : "redirect to an unusable URL";
        } else {
          refusal = refuse_redirect(urls_visited, *target);
        }
        if (refusal) {
          return fail(describe_transport_error(TransportError::refused_redirect(std::move(*refusal))));
        }
        current = std::move(*target);
        ++urls_visited;
        continue;
      }
    }

    // The empty optional lets callers tell a missing document from one with an empty body.
    if (hop.status == 404) return std::optional<std::string>();
    return fail(fmt::format("server answered {}", describe_status(hop.status)));
  }
}

}  // namespace morvane::net
