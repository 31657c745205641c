/*
 * Checks which addresses count as openable: http or https in lower case, followed by "//" and a
 * host.
 */
#include <gtest/gtest.h>

#include "shell/shell_facilities.hpp"

namespace morvane::shell {
namespace {

TEST(OpenableUrl, OnlyLowerCaseWebAddressesWithAHost) {
  const struct {
    const char* url;
    bool openable;
  } cases[] = {
      {"https://www.brenikmorvane.com/news/1", true},
      {"http://127.0.0.1:8080/", true},
      {"https://[::1]/", true},
      {"HTTPS://www.brenikmorvane.com/", false},
      {"Http://example.org/", false},
      {"https://", false},
      {"http:example.org", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"morvane://app/", false},
      {"ftp://example.org/", false},
      {" https://example.org/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_openable_url(c.url), c.openable);
  }
}

}  // namespace
}  // namespace morvane::shell
