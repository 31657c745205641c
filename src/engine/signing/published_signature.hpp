#pragma once
// Fetching the detached signature a publisher places beside a document
// ("latest.json" → "latest.json.minisig") and checking it.

#include <chrono>
#include <string_view>

#include "engine/signing/trusted_keys.hpp"
#include "foundation/error.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace morvane::signing {

/// Where the signature of the document at `document` is published: the
/// same URL, without query or fragment, with ".minisig" appended.
Result<net::Url> signature_url_for(const net::Url& document);

/// Fetches the signature of `document_bytes` (fetched from `document_url`)
/// and checks it against `keys`. Errors: those of fetch_document (network,
/// insecure-url; the document size cap applies), and other for a missing
/// signature or one that fails a check, its text saying which.
Result<void> check_published_signature(net::HttpClient& client, const net::Url& document_url,
                                       std::string_view document_bytes, const TrustedKeys& keys,
                                       std::chrono::milliseconds time_limit);

}  // namespace morvane::signing
