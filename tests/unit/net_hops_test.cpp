// The per-hop rules every request shares: what a final answer means for
// the request, and what the owner sees of the answer's headers.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "net/hops.hpp"
#include "net/response.hpp"

namespace morvane::net {
namespace {

// Throws with the offending text, so a mistyped address in a test is reported as such instead of
// being dereferenced as an empty result.
Url url_of(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) throw std::runtime_error("test URL does not parse: " + std::string(text));
  return std::move(*url);
}

// Brings a tracker to a given number of redirects, gives it one more answer, and checks the
// verdict, the reason and the URL it then holds.
TEST(HopTracker, AnswersStandFollowOrRefuse) {
  using Next = HopTracker::Next;
  constexpr std::string_view kFirst = "https://dist.example.com/a.pak";
  struct Case {
    const char* name;
    int followed_before;  ///< redirects already taken by the request
    long status;
    std::optional<std::string> location;
    Next next;
    std::string reason;
    // Empty means that the URL must stay what it was before the answer.
    std::string_view url_after;
  };
  // The limit counts URLs, including the first. Three earlier redirects make four URLs, so one
  // more gives the fifth and is followed; after four, the next would be the sixth and is refused
  // before its target is even parsed.
  const Case cases[] = {
      {"success", 0, 200, std::nullopt, Next::Stand, "", kFirst},
      {"success naming a location", 0, 200, "https://cdn.example.com/b", Next::Stand, "", kFirst},
      {"not modified is no redirect", 0, 304, "https://cdn.example.com/b", Next::Stand, "", kFirst},
      {"multiple choices is no redirect", 0, 300, "https://cdn.example.com/b", Next::Stand, "", kFirst},
      {"redirect without a location", 0, 302, std::nullopt, Next::Stand, "", kFirst},
      {"error status", 0, 503, std::nullopt, Next::Stand, "", kFirst},
      {"301", 0, 301, "https://cdn.example.com/b", Next::Follow, "", "https://cdn.example.com/b"},
      {"303", 0, 303, "https://cdn.example.com/b", Next::Follow, "", "https://cdn.example.com/b"},
      {"307", 0, 307, "https://cdn.example.com/b", Next::Follow, "", "https://cdn.example.com/b"},
      {"308 to plain http on this machine", 0, 308, "http://127.0.0.1:8080/b", Next::Follow, "",
       "http://127.0.0.1:8080/b"},
      {"fifth URL", 3, 302, "https://cdn.example.com/b", Next::Follow, "", "https://cdn.example.com/b"},
      {"sixth URL", 4, 302, "https://cdn.example.com/b", Next::Refuse, "too many redirects", ""},
      {"plain http elsewhere", 0, 302, "http://cdn.example.com/b", Next::Refuse, "redirect to an insecure URL", ""},
      {"another scheme", 0, 302, "ftp://127.0.0.1/b", Next::Refuse, "redirect to an insecure URL", ""},
      {"unparsable target", 0, 302, "not a url", Next::Refuse, "redirect to an unusable URL", ""},
      {"unparsable sixth URL: the count comes first", 4, 302, "not a url", Next::Refuse, "too many redirects", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HopTracker hops(url_of(kFirst));
    for (int i = 0; i < c.followed_before; ++i) {
      ASSERT_EQ(hops.after_answer(302, "https://dist.example.com/hop" + std::to_string(i)).next, Next::Follow);
    }
    // Read after the warm-up redirects, so a refusal is checked against the last hop accepted:
    // with four of them, that is ".../hop3" and not the first URL.
    const std::string before = hops.url().text();
    const auto verdict = hops.after_answer(c.status, c.location);
    EXPECT_EQ(verdict.next, c.next);
    EXPECT_EQ(verdict.reason, c.reason);
    EXPECT_EQ(hops.url().text(), c.url_after.empty() ? before : std::string(c.url_after));
  }
}

TEST(ResponseHeaders, OnlyTheFinalBlockCountsAndTheLastFieldWins) {
  Response response;
  const struct {
    std::string_view line;
    bool ends_block;
  } lines[] = {
      {"HTTP/1.1 100 Continue\r\n", false},
      {"Content-Range: bytes 0-1/2\r\n", false},
      {"\r\n", true},
      {"http/2 206 \r\n", false},
      {"Content-Range:  bytes 5-9/10 \r\n", false},
      {"content-range:\tbytes 6-9/10\t\r\n", false},
      {"X-Odd: a\x01 \r\n", false},
      {"not a field\r\n", false},
      {" \t\r\n", true},
  };
  // The return value is true just for the blank line that closes a block, even when it holds a
  // space and a tab.
  for (const auto& l : lines) EXPECT_EQ(take_header_line(response, l.line), l.ends_block) << l.line;
  EXPECT_EQ(response.header("CONTENT-RANGE"), "bytes 6-9/10");
  EXPECT_EQ(response.header("x-odd"), "a\x01") << "control characters are the reader's to judge";
  // Both Content-Range lines of the final block are stored, plus X-Odd; the lookup picks the later
  // one. The interim block's field and the line without a colon are not among them.
  EXPECT_EQ(response.fields.size(), 3u);
  EXPECT_FALSE(response.header("content-length").has_value());
}

}  // namespace
}  // namespace morvane::net
