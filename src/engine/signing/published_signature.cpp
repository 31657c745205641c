/*
 * Derives the signature's address from the document's, downloads it and hands both texts to the
 * trusted keys. Two outcomes stay apart: the outer Result fails when no check could be made, the
 * inner verdict when the signature is missing or rejected.
 */
#include "engine/signing/published_signature.hpp"

#include <string>
#include <utility>

#include "net/fetch_document.hpp"

namespace morvane::signing {

namespace {

// The outer Result holds a value here, so a caller must look at the inner verdict as well.
Result<SignatureVerdict> refused(std::string reason) {
  return SignatureVerdict(std::unexpect, SignatureRefusal{std::move(reason)});
}

}  // namespace

Result<net::Url> signature_url_for(const net::Url& document) {
  std::string text = document.text();
  // Cuts at whichever mark comes first: "/latest.json?v=2#top" becomes "/latest.json.minisig"
  // rather than carrying the suffix in its fragment.
  if (const auto end = text.find_first_of("?#"); end != std::string::npos) text.resize(end);
  return net::Url::parse(text + std::string(kSignatureSuffix));
}

Result<SignatureVerdict> check_published_signature(net::HttpClient& client, const net::Url& document_url,
                                                   std::string_view document_bytes, const TrustedKeys& keys,
                                                   std::chrono::milliseconds time_limit) {
  // Asked first: without the library every signature would look refused.
  if (auto ready = ensure_sodium(); !ready) return std::unexpected(ready.error());
  auto url = signature_url_for(document_url);
  if (!url) return std::unexpected(url.error());
  auto signature = net::fetch_document(client, *url, time_limit);
  if (!signature) return std::unexpected(signature.error());
  if (!*signature) return refused("the signature is missing");
  // Every error of the check is, by its contract, a check the signature
  // failed.
  if (auto checked = keys.check(document_bytes, **signature); !checked) return refused(checked.error().detail());
  return SignatureVerdict();
}

}  // namespace morvane::signing
