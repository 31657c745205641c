/*
 * Tests fetch_document() with real HTTP clients against local test servers. A fetch ends in one of
 * three ways: a body, an empty optional when the document does not exist, or an error whose
 * message names the requested URL. The tests cover status codes, the size cap, gzip, request
 * headers, redirects, the two time limits, certificate trust and connection reuse. Most go through
 * test_client(), which trusts the shared test root, and fetch(), which parses the URL and applies
 * a total limit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "net/fetch_document.hpp"
#include "net/http_client.hpp"
#include "support/test_ca.hpp"
#include "support/test_server.hpp"

namespace morvane::net {
namespace {

using namespace std::chrono_literals;
using testing::StreamedBody;
using testing::TestServer;

/// A document client that trusts the shared test root. Tests about
/// silence pass a short idle limit to stay quick.
std::unique_ptr<HttpClient> test_client(std::chrono::milliseconds idle_limit = 20s) {
  auto settings = ClientSettings::for_documents();
  // Limits the silence between pieces of data; the limit passed to fetch_document() covers the
  // whole fetch.
  settings.read_idle_limit = idle_limit;
  settings.extra_roots_pem = testing::shared_test_ca().root_pem();
  auto client = HttpClient::build(std::move(settings));
  // Throws because googletest's ASSERT macros only work in functions that return void; the
  // exception still fails the test.
  if (!client) throw std::runtime_error(client.error().message());
  return std::move(*client);
}

Result<std::optional<std::string>> fetch(HttpClient& client, const std::string& url,
                                         std::chrono::milliseconds limit = 30s) {
  auto parsed = Url::parse(url);
  if (!parsed) throw std::runtime_error("test URL does not parse: " + url);
  return fetch_document(client, *parsed, limit);
}

/// The `network` message a failed fetch of `url` carries.
std::string network_error(const std::string& url, const std::string& description) {
  // The URL is the one first asked for, even when a redirect led elsewhere, so callers pass the
  // original.
  return "Network error: " + url + ": " + description;
}

// Usable in failure output for either outcome, because error() is only asked for when there is
// one.
std::string message_of(const Result<std::optional<std::string>>& result) {
  return result ? std::string("(no error)") : result.error().message();
}

TEST(FetchDocument, StatusCodesDecideBodyAbsenceOrError) {
  TestServer server;
  server.get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    response.status = std::stoi(request.matches[1]);
    response.set_content("body for " + std::string(request.matches[1]), "application/json");
  });
  // A 204 answer carries no content, so it gets its own route instead of the one that always sets
  // a body.
  server.get("/empty", testing::reply(204));
  auto client = test_client();

  // Body with empty text and Absent are different results: the 204 row must yield an empty string,
  // the 404 row no string at all.
  enum class Outcome { Body, Absent, Error };
  struct Case {
    std::string path;
    Outcome outcome;
    std::string text;  ///< the body, or the error's description
  };
  const Case cases[] = {
      {"/status/200", Outcome::Body, "body for 200"},
      {"/status/203", Outcome::Body, "body for 203"},
      {"/empty", Outcome::Body, ""},
      {"/status/404", Outcome::Absent, ""},
      {"/status/500", Outcome::Error, "server answered 500 Internal Server Error"},
      {"/status/503", Outcome::Error, "server answered 503 Service Unavailable"},
      {"/status/418", Outcome::Error, "server answered 418 I'm a teapot"},
      {"/status/599", Outcome::Error, "server answered 599 <unknown status code>"},
      {"/status/302", Outcome::Error, "server answered 302 Found"},  // no Location
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = fetch(*client, server.url(c.path));
    switch (c.outcome) {
      case Outcome::Body:
        ASSERT_TRUE(result.has_value()) << message_of(result);
        EXPECT_EQ(*result, c.text);
        break;
      case Outcome::Absent:
        ASSERT_TRUE(result.has_value()) << message_of(result);
        // The fetch itself succeeded; the empty optional inside says that there is no such
        // document.
        EXPECT_FALSE(result->has_value());
        break;
      case Outcome::Error:
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code(), "network");
        EXPECT_EQ(result.error().message(), network_error(server.url(c.path), c.text));
        break;
    }
  }
}

TEST(FetchDocument, RefusesInsecureUrlsBeforeAnyRequest) {
  auto client = test_client();
  // Plain http to a host that is not local. The insecure-url code, not network, shows that the URL
  // itself was refused and not a failed connection.
  auto result = fetch(*client, "http://dist.example.com/latest.json");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "insecure-url");
  EXPECT_EQ(result.error().detail(), "http://dist.example.com/latest.json");
}

TEST(FetchDocument, CapsDocumentsAt64MiB) {
  // The cap is 67108864 bytes, so one byte over is the 67108865 in the expected message. Only a
  // declared length is known in advance, which is why the message for an undeclared body gives no
  // size.
  constexpr std::uint64_t kCap = kMaxDocumentBytes;
  struct Case {
    const char* name;
    StreamedBody body;
    std::optional<std::string> error;  ///< absent when the body must arrive whole
  };
  const Case cases[] = {
      {"declared, exactly the cap", StreamedBody::declared(kCap), std::nullopt},
      {"undeclared, exactly the cap", StreamedBody::chunked(kCap), std::nullopt},
      // Held back: the body never flows, so the refusal can only come from
      // the declared length.
      {"declared, one byte over", StreamedBody::declared(kCap + 1).hold(), "response too large (67108865 bytes)"},
      {"undeclared, one byte over", StreamedBody::chunked(kCap + 1), "response too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    server.get("/doc", server.stream(c.body));
    auto client = test_client();
    // A generous total limit, so that a slow machine moving 64 MiB does not turn this into a
    // time-out.
    auto result = fetch(*client, server.url("/doc"), 120s);
    if (!c.error) {
      ASSERT_TRUE(result.has_value()) << message_of(result);
      ASSERT_TRUE(result->has_value());
      const std::string& body = **result;
      ASSERT_EQ(body.size(), kCap);
      // The start and the end are compared with the bytes expected at those offsets, so a shifted
      // or padded body of the right size would still fail.
      EXPECT_EQ(body.substr(0, 64), testing::body_bytes(0, 64));
      EXPECT_EQ(body.substr(kCap - 64), testing::body_bytes(kCap - 64, 64));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), network_error(server.url("/doc"), *c.error));
      if (c.body.held) {
        // Not a single body byte was sent, so the refusal came from the header alone.
        EXPECT_EQ(server.streamed_bytes(), 0u);
      }
    }
  }
}

TEST(FetchDocument, DecodesGzipBodies) {
  TestServer server;
  const std::string text = R"({"version": "1.4.0", "padding": ")" + std::string(4000, 'x') + "\"}";
  server.get("/latest.json", testing::gzip_reply(text));
  auto client = test_client();
  auto result = fetch(*client, server.url("/latest.json"));
  ASSERT_TRUE(result.has_value()) << message_of(result);
  // Compared with the plain text, so passing the compressed bytes through would fail.
  EXPECT_EQ(*result, text);
}

TEST(FetchDocument, SendsTheLauncherHeaders) {
  TestServer server;
  server.get("/doc", testing::reply(200, "{}"));
  auto client = test_client();
  auto result = fetch(*client, server.url("/doc"));
  ASSERT_TRUE(result.has_value()) << message_of(result);
  const auto seen = server.last_request("/doc");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->header("User-Agent"), "MorvaneLauncher/0.0.3");
  EXPECT_EQ(seen->header("Accept"), "*/*");
  EXPECT_EQ(seen->header("Cache-Control"), "no-cache");
  // Offers gzip and nothing else, so a server has no reason to choose another compression.
  EXPECT_EQ(seen->header("Accept-Encoding"), "gzip");
}

TEST(FetchDocument, FollowsFourRedirectsAndRefusesTheFifth) {
  TestServer server;
  // /hop/N redirects (relatively) to /hop/N-1; /hop/0 is the document.
  server.get(R"(/hop/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    const int n = std::stoi(request.matches[1]);
    if (n == 0) {
      response.set_content("arrived", "text/plain");
    } else {
      response.status = 302;
      // A bare number resolves against the current path, so "3" sent from /hop/4 leads to /hop/3.
      response.set_header("Location", std::to_string(n - 1));
    }
  });
  auto client = test_client();
  // From /hop/4 the redirects lead to 3, 2, 1 and 0, four in all, and the document arrives. From
  // /hop/5 the fourth redirect only reaches /hop/1, and the step to /hop/0 would be the fifth.
  for (int hops : {1, 4, 5}) {
    SCOPED_TRACE(hops);
    const std::string url = server.url("/hop/" + std::to_string(hops));
    // The rows share one server and its counts add up, so the refused row is compared with the
    // count just before it.
    const std::size_t arrivals_before = server.requests("/hop/0");
    auto result = fetch(*client, url);
    if (hops <= 4) {
      ASSERT_TRUE(result.has_value()) << message_of(result);
      EXPECT_EQ(*result, "arrived");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), network_error(url, "the server redirected somewhere it should not"));
      EXPECT_EQ(server.requests("/hop/0"), arrivals_before);
    }
  }
}

TEST(FetchDocument, AppliesTheSecureRuleToRedirectTargets) {
  TestServer local_plain;
  local_plain.get("/doc", testing::reply(200, "local"));
  // The redirecting server uses the test certificate, so the followed row goes from https to plain
  // http on the local machine. The same step to a remote host is refused, and so is ftp even to a
  // local address.
  TestServer server(testing::shared_test_ca());
  auto client = test_client();
  struct Case {
    std::string target;
    bool followed;
  };
  const Case cases[] = {
      {"http://dist.example.com/latest.json", false},
      {"ftp://127.0.0.1/latest.json", false},
      {local_plain.url("/doc"), true},
  };
  int route = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // A path of its own for each row keeps an earlier row's handler from answering.
    const std::string path = "/away/" + std::to_string(route++);
    server.get(path, testing::redirect(c.target, 301));
    auto result = fetch(*client, server.url(path));
    if (c.followed) {
      ASSERT_TRUE(result.has_value()) << message_of(result);
      EXPECT_EQ(*result, "local");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(),
                network_error(server.url(path), "the server redirected somewhere it should not"));
    }
  }
}

TEST(FetchDocument, SilenceEndsInATimeOut) {
  testing::SilentServer silent;
  // One second is far below the 30 s total limit fetch() applies, so it is the idle limit that
  // ends the wait.
  auto client = test_client(1s);
  auto result = fetch(*client, silent.url("/latest.json"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), network_error(silent.url("/latest.json"), "the server did not answer in time"));
}

TEST(FetchDocument, TricklingDataRestartsTheIdleLimit) {
  TestServer server;
  // Eight bytes a quarter second apart: twice the idle limit in all, but
  // never a second without data.
  server.get("/slow", server.stream(StreamedBody::chunked(8).trickle(1, 250ms)));
  // The eight pauses add up to two seconds. An idle limit that did not restart with each byte
  // would cut the body off halfway.
  auto client = test_client(1s);
  auto result = fetch(*client, server.url("/slow"));
  ASSERT_TRUE(result.has_value()) << message_of(result);
  EXPECT_EQ(*result, "abcdefgh");
}

TEST(FetchDocument, TheTotalLimitCoversATricklingBody) {
  TestServer server;
  // The whole body would take 100 seconds, but its 100 ms gaps stay far below the 20 s idle limit,
  // so only the one-second total limit can end the fetch.
  server.get("/slow", server.stream(StreamedBody::chunked(1000).trickle(1, 100ms)));
  auto client = test_client();
  auto result = fetch(*client, server.url("/slow"), 1s);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), network_error(server.url("/slow"), "the server did not answer in time"));
}

TEST(FetchDocument, TrustsOnlyKnownAuthorities) {
  const testing::TestCa stranger("Unknown Root");
  struct Case {
    const char* name;
    // Held by reference, so the authorities must outlive the table; stranger is declared before it
    // for that reason.
    const testing::TestCa& issuer;
    bool accepted;
  };
  const Case cases[] = {
      {"issued by the trusted test root", testing::shared_test_ca(), true},
      {"issued by an unknown root", stranger, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(c.issuer);
    server.get("/doc", testing::reply(200, "secret"));
    auto client = test_client();
    auto result = fetch(*client, server.url("/doc"));
    if (c.accepted) {
      ASSERT_TRUE(result.has_value()) << message_of(result);
      EXPECT_EQ(*result, "secret");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), network_error(server.url("/doc"), "could not connect to the server"));
      // The handshake fails before a request is sent, so the server must not have seen one.
      EXPECT_EQ(server.total_requests(), 0u);
    }
  }
}

TEST(FetchDocument, ARefusedConnectionCannotConnect) {
  auto client = test_client();
  // Plain http is accepted for the local machine, so the error comes from the refused connection
  // and not from the secure-URL rule.
  const std::string url = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/doc";
  auto result = fetch(*client, url);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), network_error(url, "could not connect to the server"));
}

TEST(FetchDocument, ReusesTheConnectionForLaterRequests) {
  TestServer server(testing::shared_test_ca());
  server.get("/doc", testing::reply(200, "{}"));
  auto client = test_client();
  // Both rounds use the same client, because the open connection is kept there; a new client for
  // each fetch would connect twice.
  for (int round = 0; round < 2; ++round) {
    auto result = fetch(*client, server.url("/doc"));
    ASSERT_TRUE(result.has_value()) << message_of(result);
  }
  EXPECT_EQ(server.requests("/doc"), 2u);
  EXPECT_EQ(server.connections(), 1u);
}

TEST(FetchDocument, OnlyClientsBuiltWithAnExtraRootTrustIt) {
  TestServer server(testing::shared_test_ca());
  server.get("/news.json", testing::reply(200, "[]", "application/json"));
  auto url = Url::parse(server.url("/news.json"));
  ASSERT_TRUE(url.has_value());
  // This set of clients is built for tests and accepts the test root, which proves that the server
  // and its certificate work before the refusal below is checked.
  auto trusting = fetch_document(*testing::test_clients().documents, *url, 10s);
  ASSERT_TRUE(trusting.has_value()) << message_of(trusting);
  EXPECT_EQ(*trusting, "[]");

  // The launcher's own clients know only the built-in roots.
  auto own = HttpClients::build();
  ASSERT_TRUE(own.has_value());
  auto refused = fetch_document(*own->documents, *url, 10s);
  ASSERT_FALSE(refused.has_value());
  // The same URL has just been fetched successfully, so the missing root is the only difference
  // that can explain this failure.
  EXPECT_EQ(refused.error().message(), "Network error: " + url->text() + ": could not connect to the server");
}

}  // namespace
}  // namespace morvane::net
