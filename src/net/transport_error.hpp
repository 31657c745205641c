#pragma once
// TransportError: why an HTTP request or the reading of its body failed,
// as far as the transport is concerned (no status-code failures here).

#include <curl/curl.h>

#include <string>

namespace morvane::net {

struct TransportError {
  /// curl's result for the transfer; CURLE_OK when only our own redirect
  /// rule stopped the request.
  CURLcode code = CURLE_OK;
  /// curl's error-buffer text for the transfer; may be empty.
  std::string detail;
  /// Our read-idle limit ended the transfer (curl sees a callback abort).
  bool idle_timeout = false;
  /// The redirect rule refused a redirect the server asked for.
  bool redirect_refused = false;
  /// The rule's reason ("too many redirects", ...); for logs only, it is
  /// never part of the description.
  std::string redirect_reason;

  /// A limit of ours ran out between transfers (no time left for a hop).
  static TransportError timed_out();
  /// The redirect rule refused a redirect, for `reason`.
  static TransportError refused_redirect(std::string reason);
};

/// The text network messages carry for a failed request, in this order of
/// preference: "the server did not answer in time" for any time-out (curl's
/// limits or our read-idle limit); "could not connect to the server" for a
/// failure to resolve, connect or complete the TLS handshake (certificate
/// rejection included); "the server redirected somewhere it should not"
/// for a refused redirect; otherwise curl's description of the code,
/// followed by ": " and the error-buffer text when that adds something.
std::string describe_transport_error(const TransportError& error);

}  // namespace morvane::net
