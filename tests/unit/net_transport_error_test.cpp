/*
 * Checks the sentences that describe a failed transfer and an HTTP status. A TransportError can
 * fit several descriptions at once, because it carries a curl code, a detail text and two flags,
 * so the first table fixes which one wins. The second test covers describe_status, which puts the
 * number in front of its phrase.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/status_phrase.hpp"
#include "net/transport_error.hpp"

namespace morvane::net {
namespace {

// The defaults give an error with no detail and neither flag set. The reason is filled in for a
// refused redirect, yet the expected description is the general redirect sentence and does not
// quote it.
TransportError error_of(CURLcode code, std::string detail = {}, bool idle = false, bool redirect = false) {
  TransportError error;
  error.code = code;
  error.detail = std::move(detail);
  error.idle_timeout = idle;
  error.redirect_refused = redirect;
  error.redirect_reason = redirect ? "too many redirects" : "";
  return error;
}

TEST(TransportError, DescriptionsInOrderOfPreference) {
  const std::string timeout = "the server did not answer in time";
  const std::string connect = "could not connect to the server";
  const std::string redirect = "the server redirected somewhere it should not";
  struct Case {
    const char* name;
    TransportError error;
    std::string description;
  };
  // An abort by callback counts as a time-out when the idle flag is set; without the flag it gets
  // curl's own text. Codes outside the time-out, connection and redirect groups give curl's text,
  // then ": " and the detail. The detail is dropped when it is empty or equal to curl's text, so
  // nothing is said twice.
  const Case cases[] = {
      {"curl time limit", error_of(CURLE_OPERATION_TIMEDOUT, "Connection timed out after 15001 milliseconds"),
       timeout},
      {"read-idle abort", error_of(CURLE_ABORTED_BY_CALLBACK, "Callback aborted", true), timeout},
      {"time-out wins over redirect", error_of(CURLE_OPERATION_TIMEDOUT, "", false, true), timeout},
      {"name resolution", error_of(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: x"), connect},
      {"refused connection", error_of(CURLE_COULDNT_CONNECT), connect},
      {"TLS handshake", error_of(CURLE_SSL_CONNECT_ERROR), connect},
      {"certificate rejected", error_of(CURLE_PEER_FAILED_VERIFICATION), connect},
      {"refused redirect", error_of(CURLE_OK, "", false, true), redirect},
      {"other, with detail", error_of(CURLE_RECV_ERROR, "Recv failure: Connection reset by peer"),
       "Failure when receiving data from the peer: Recv failure: Connection reset by peer"},
      {"other, no detail", error_of(CURLE_RECV_ERROR), "Failure when receiving data from the peer"},
      {"other, detail repeats the text", error_of(CURLE_GOT_NOTHING, curl_easy_strerror(CURLE_GOT_NOTHING)),
       curl_easy_strerror(CURLE_GOT_NOTHING)},
      {"callback abort without idle flag", error_of(CURLE_ABORTED_BY_CALLBACK),
       curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe_transport_error(c.error), c.description);
  }
}

TEST(StatusPhrase, StandardPhrasesAndTheUnknownMarker) {
  struct Case {
    long status;
    const char* text;
  };
  // Numbers without a standard phrase, here 299, 306 and 599, keep the number and get the marker
  // in place of a phrase.
  const Case cases[] = {
      {404, "404 Not Found"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {308, "308 Permanent Redirect"},
      {299, "299 <unknown status code>"},
      {306, "306 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_status(c.status), c.text);
}

}  // namespace
}  // namespace morvane::net
