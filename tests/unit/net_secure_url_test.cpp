/*
 * Pins down which URLs the launcher may contact: https to a name or public address, and plain http
 * just for local or private hosts. The first test feeds parsed URLs straight to ensure_secure_url.
 * The second goes through parse_remote_url, which parses a text and then applies that same rule.
 * The third covers refuse_redirect, which judges the number of URLs visited before it looks at the
 * target.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "net/hops.hpp"
#include "net/secure_url.hpp"

namespace morvane::net {
namespace {

// Schemes such as ftp and ws parse as well, so turning them away is the job of the rule under test
// and not of this helper.
Url url_of(std::string_view text) {
  auto url = Url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return std::move(*url);
}

TEST(SecureUrl, AcceptsHttpsAndLocalOrPrivateHttpOnly) {
  struct Case {
    std::string_view url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://dist.example.com/latest.json", true},
      {"https://93.184.216.34/", true},
      {"http://localhost/", true},
      {"http://localhost:8080/x", true},
      {"http://LOCALHOST/", true},
      {"HTTP://LocalHost:1/", true},
      {"http://game.localhost/", true},
      {"http://a.b.LOCALHOST:9/", true},
      {"http://127.0.0.1/", true},
      {"http://127.255.0.9/", true},
      {"http://10.1.2.3/", true},
      {"http://172.16.0.1/", true},
      {"http://172.31.255.255/", true},
      {"http://192.168.1.10/", true},
      {"http://169.254.10.1/", true},
      {"http://[::1]/", true},
      {"http://[fc00::1]/", true},
      {"http://[fd12:3456::1]:8080/", true},
      {"http://dist.example.com/latest.json", false},
      {"http://[fe80::1]/", false},
      {"http://[::2]/", false},
      {"http://[fe00::1]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://172.15.255.255/", false},
      {"http://172.32.0.1/", false},
      {"http://192.169.0.1/", false},
      {"http://11.0.0.1/", false},
      {"http://localhost.example.com/", false},
      {"http://notlocalhost/", false},
      {"ftp://example.com/file", false},
      {"ftp://localhost/file", false},
      {"ws://localhost/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Url url = url_of(c.url);
    auto result = ensure_secure_url(url);
    EXPECT_EQ(result.has_value(), c.accepted);
    if (!result) {
      EXPECT_EQ(result.error().code(), "insecure-url");
      // The message quotes the URL as parsed, so the expectation is built from url.text() and not
      // from the text in the table.
      EXPECT_EQ(result.error().message(), "Refusing to download over an insecure connection: " + url.text());
    }
  }
}

TEST(SecureUrl, ParseRemoteUrlNamesTheTextAndTheParserReason) {
  auto bad = parse_remote_url("not a url");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code(), "other");
  // The reason comes from a second parse of the same text, so the parser's wording can change
  // without breaking this test.
  EXPECT_EQ(bad.error().message(), "bad URL not a url: " + Url::parse("not a url").error().detail());

  auto insecure = parse_remote_url("http://dist.example.com/latest.json");
  ASSERT_FALSE(insecure.has_value());
  EXPECT_EQ(insecure.error().message(),
            "Refusing to download over an insecure connection: http://dist.example.com/latest.json");

  auto good = parse_remote_url("https://dist.example.com/latest.json");
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->text(), "https://dist.example.com/latest.json");
}

TEST(RedirectRule, CountsUrlsFirstThenAppliesTheSecureRule) {
  struct Case {
    std::size_t visited;
    std::string_view target;
    std::optional<std::string> refusal;
  };
  // An empty refusal means the redirect may be followed. Four visited URLs still pass and five do
  // not. The http target at five answers "too many redirects", which shows that the count is
  // judged before the scheme.
  const Case cases[] = {
      {1, "https://cdn.example.com/a", std::nullopt},
      {4, "https://cdn.example.com/a", std::nullopt},
      {5, "https://cdn.example.com/a", "too many redirects"},
      {5, "http://cdn.example.com/a", "too many redirects"},
      {2, "http://cdn.example.com/a", "redirect to an insecure URL"},
      {2, "ftp://127.0.0.1/a", "redirect to an insecure URL"},
      {2, "http://127.0.0.1:8080/a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(refuse_redirect(c.visited, url_of(c.target)), c.refusal);
  }
}

}  // namespace
}  // namespace morvane::net
