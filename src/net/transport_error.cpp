/*
 * Sorts transport failures into a few fixed messages and falls back on curl's own text. The two
 * factories build errors that arise outside a curl transfer, and describe_transport_error reads
 * them like the others. An error can carry several marks, so the order of its tests decides the
 * message.
 */
#include "net/transport_error.hpp"

#include <utility>

namespace morvane::net {

namespace {

// Certificate and cipher errors belong here because they stop the connection before a request is
// sent.
bool is_connection_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_QUIC_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

}  // namespace

TransportError TransportError::timed_out() {
  TransportError error;
  error.code = CURLE_OPERATION_TIMEDOUT;
  return error;
}

TransportError TransportError::refused_redirect(std::string reason) {
  TransportError error;
  error.redirect_refused = true;
  error.redirect_reason = std::move(reason);
  return error;
}

std::string describe_transport_error(const TransportError& error) {
  // The idle flag is tested beside the code because such a time-out arrives under a different curl
  // code.
  if (error.idle_timeout || error.code == CURLE_OPERATION_TIMEDOUT) return "the server did not answer in time";
  if (is_connection_failure(error.code)) return "could not connect to the server";
  // A refused redirect has code CURLE_OK, so without this test it would get curl's text for
  // success.
  if (error.redirect_refused) return "the server redirected somewhere it should not";
  std::string text = curl_easy_strerror(error.code);
  if (!error.detail.empty() && error.detail != text) {
    text += ": ";
    text += error.detail;
  }
  return text;
}

}  // namespace morvane::net
