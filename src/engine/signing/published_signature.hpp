#pragma once
// Fetching the detached signature a publisher places beside a document
// ("latest.json" → "latest.json.minisig") and checking it.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "engine/signing/trusted_keys.hpp"
#include "foundation/error.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace morvane::signing {

/// A published signature that does not vouch for its document: none is
/// published, or it fails one of the checks of TrustedKeys. Unlike a
/// failure to fetch it, this says something about the document itself,
/// and may change when the publisher is half-way through a publish.
struct SignatureRefusal {
  std::string reason;  ///< which check failed, for logs and messages
};

/// Accepted (a value), or refused and why.
using SignatureVerdict = std::expected<void, SignatureRefusal>;

/// Where the signature of the document at `document` is published: the
/// same URL, without query or fragment, with ".minisig" appended.
Result<net::Url> signature_url_for(const net::Url& document);

/// Fetches the signature of `document_bytes` (fetched from `document_url`)
/// and checks it against `keys`: the verdict, or the error that kept the
/// check from being made (those of fetch_document, such as network or
/// insecure-url with the document size cap applied, and of ensure_sodium).
Result<SignatureVerdict> check_published_signature(net::HttpClient& client, const net::Url& document_url,
                                                   std::string_view document_bytes, const TrustedKeys& keys,
                                                   std::chrono::milliseconds time_limit);

}  // namespace morvane::signing
