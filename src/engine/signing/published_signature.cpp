#include "engine/signing/published_signature.hpp"

#include <string>

#include "net/fetch_document.hpp"

namespace morvane::signing {

Result<net::Url> signature_url_for(const net::Url& document) {
  std::string text = document.text();
  if (const auto end = text.find_first_of("?#"); end != std::string::npos) text.resize(end);
  return net::Url::parse(text + std::string(kSignatureSuffix));
}

Result<void> check_published_signature(net::HttpClient& client, const net::Url& document_url,
                                       std::string_view document_bytes, const TrustedKeys& keys,
                                       std::chrono::milliseconds time_limit) {
  auto url = signature_url_for(document_url);
  if (!url) return std::unexpected(url.error());
  auto signature = net::fetch_document(client, *url, time_limit);
  if (!signature) return std::unexpected(signature.error());
  if (!*signature) return std::unexpected(LauncherError::other("the signature is missing"));
  return keys.check(document_bytes, **signature);
}

}  // namespace morvane::signing
