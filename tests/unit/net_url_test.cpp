/*
 * Covers the Url value type: parsing and normalising a text, refusing what is not absolute,
 * resolving references, and copying. Parsed parts are compared with fixed tables. Resolution is
 * also compared with curl itself, because Url::resolve has a shortcut for plain file names whose
 * answer must not differ from curl's.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

#include "net/url.hpp"

namespace morvane::net {
namespace {

TEST(Url, ParsesAndNormalises) {
  struct Case {
    std::string_view text;
    std::string_view full;
    std::string_view scheme;
    std::string_view host;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"https://dist.example.com/game/latest.json", "https://dist.example.com/game/latest.json", "https",
       "dist.example.com", 443},
      {"HTTP://LOCALHOST:8080/a", "http://LOCALHOST:8080/a", "http", "LOCALHOST", 8080},
      {"http://127.1/x", "http://127.0.0.1/x", "http", "127.0.0.1", 80},
      {"http://[::1]:8080/", "http://[::1]:8080/", "http", "::1", 8080},
      {"https://example.com", "https://example.com/", "https", "example.com", 443},
      {"ftp://example.com/f", "ftp://example.com/f", "ftp", "example.com", 21},
      {"custom://host/p", "custom://host/p", "custom", "host", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url.has_value()) << url.error().detail();
    EXPECT_EQ(url->text(), c.full);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
  }
}

TEST(Url, RefusesTextsThatAreNotAbsoluteUrls) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of the last text, zero byte included. As a plain C string it
  // would end at "a" and be a valid URL, and the case would test nothing.
  for (std::string_view text : {"not a url"sv, ""sv, "http://"sv, "http://exa mple.com/"sv, "/relative/path"sv,
                                "https://example.com/a\0b"sv}) {
    SCOPED_TRACE(text);
    auto url = Url::parse(text);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error().kind(), LauncherError::Kind::Other);
    EXPECT_FALSE(url.error().detail().empty());
  }
}

TEST(Url, ResolvesReferencesAgainstItself) {
  const auto base = Url::parse("https://dist.example.com/game/1.2/manifest.json");
  ASSERT_TRUE(base.has_value());
  struct Case {
    std::string_view reference;
    std::string_view resolved;
  };
  // A relative path replaces what follows the last slash of the base. "../2.0/manifest.json"
  // starts in /game/1.2/, climbs to /game/ and ends at /game/2.0/manifest.json. "?v=2" keeps the
  // file name, "//cdn.example.net/x" keeps just the scheme, and a full URL replaces the base
  // entirely.
  const Case cases[] = {
      {"files/a.pak", "https://dist.example.com/game/1.2/files/a.pak"},
      {"../2.0/manifest.json", "https://dist.example.com/game/2.0/manifest.json"},
      {"/latest.json", "https://dist.example.com/latest.json"},
      {"?v=2", "https://dist.example.com/game/1.2/manifest.json?v=2"},
      {"//cdn.example.net/x", "https://cdn.example.net/x"},
      {"http://127.0.0.1:9000/y", "http://127.0.0.1:9000/y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    auto resolved = base->resolve(c.reference);
    ASSERT_TRUE(resolved.has_value()) << resolved.error().detail();
    EXPECT_EQ(resolved->text(), c.resolved);
  }
  // Resolving returns a new Url, so the base must read the same after all the cases above.
  EXPECT_EQ(base->text(), "https://dist.example.com/game/1.2/manifest.json");
  EXPECT_FALSE(base->resolve("http://exa mple.com/").has_value());
}

/// What curl's own resolution makes of `reference` against `base`.
std::string resolved_by_curl(const std::string& base, const std::string& reference) {
  CURLU* handle = curl_url();
  std::string result = "<failed>";
  char* text = nullptr;
  // Setting the URL part again on a handle that already holds a URL makes curl resolve the new
  // text against the old one, so the second call does the actual work. The flag lets through
  // schemes that this curl cannot transfer.
  if (curl_url_set(handle, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_set(handle, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    result = text;
  }
  // text is still null when a step above failed; curl_free accepts that.
  curl_free(text);
  curl_url_cleanup(handle);
  return result;
}

// Plain file names are joined to a folder as text; everything else goes
// through curl. Either way the answer is curl's.
TEST(Url, ResolvesAsCurlDoesWhetherJoinedOrParsed) {
  const char* bases[] = {"http://127.0.0.1:8080/files/", "https://cdn.example.com/game/1.0/",
                         "https://cdn.example.com/game/1.0/?sig=abc", "https://cdn.example.com/game/manifest.json",
                         "https://cdn.example.com"};
  // Plain names are mixed with forms that need real parsing: dot segments, a double slash, a
  // query, a fragment, an escape, a blank, a colon that looks like a scheme, and non-ASCII
  // letters. Each one meets a folder, a folder with a query, a file and a bare host.
  const char* references[] = {"a.pak",      "data/maps/x_1-2.bin", "~user/v1.0.tar.gz", "./a.pak",
                              "../a.pak",   "data/../a.pak",       "data//a.pak",       "a.pak?x=1",
                              "a%20b.pak",  "a b.pak",             "C:/a.pak",          "/abs.pak",
                              "a.pak#frag", "données/carte.bin",   "data/.",            "data/.."};
  for (const char* base_text : bases) {
    const auto base = Url::parse(base_text);
    ASSERT_TRUE(base.has_value());
    for (const char* reference : references) {
      SCOPED_TRACE(std::string(base_text) + " + " + reference);
      const auto resolved = base->resolve(reference);
      // curl starts from the normalised base, the same text that resolve works from, so a
      // difference can come just from the resolution.
      const std::string expected = resolved_by_curl(base->text(), reference);
      // A failure turns into the same marker on both sides, so a reference that curl refuses must
      // be refused by resolve too.
      EXPECT_EQ(resolved ? resolved->text() : std::string("<failed>"), expected);
    }
  }
}

TEST(Url, CopiesAreIndependentValues) {
  auto first = Url::parse("https://a.example.com/x");
  auto second = Url::parse("https://b.example.com/y");
  ASSERT_TRUE(first && second);
  Url copy = *first;
  EXPECT_EQ(copy, *first);
  copy = *second;
  EXPECT_EQ(copy.text(), "https://b.example.com/y");
  EXPECT_EQ(first->text(), "https://a.example.com/x");
  // The moved-from copy is not read again; just the new owner is compared.
  Url moved = std::move(copy);
  EXPECT_EQ(moved, *second);
}

}  // namespace
}  // namespace morvane::net
