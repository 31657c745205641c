// The signature a publisher places beside a document, as the launcher
// fetches and judges it: accepted, refused with the check it failed, or
// not judged at all because it could not be fetched.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/signing/minisign.hpp"
#include "engine/signing/published_signature.hpp"
#include "engine/signing/trusted_keys.hpp"
#include "net/url.hpp"
#include "support/test_ca.hpp"
#include "support/test_server.hpp"

namespace morvane::signing {
namespace {

using namespace std::chrono_literals;

// The signature covers exactly these bytes, so a case can sign one text and have it judged against
// another.
std::string signature_by(const KeyPair& pair, std::string_view bytes) {
  return signature_file(sign(bytes, pair.secret_key, "timestamp:1\tfile:doc.json\thashed").value(), "test");
}

TEST(PublishedSignature, IsAcceptedOrRefusedForWhatItIsAndAFailedFetchIsNeither) {
  const KeyPair publisher = generate_key_pair().value();
  const KeyPair stranger = generate_key_pair().value();
  const TrustedKeys keys = TrustedKeys::from_texts({public_key_line(publisher.public_key)});
  const std::string document = R"({"manifestId": "m1"})";
  // The two optionals encode three outcomes, and no case sets both. The loop looks at error_code
  // first and moves on, so a refusal given beside it would not be compared.
  struct Case {
    const char* name;
    testing::TestServer::Handler signature;
    std::optional<std::string> refusal;     // absent: accepted, or not judged
    std::optional<std::string> error_code;  // present: not judged
  };
  // A 404 is a verdict, the signature is missing, while a 500 leaves the question open and comes
  // back as a network error.
  const std::vector<Case> cases{
      {"signed by the trusted key", testing::reply(200, signature_by(publisher, document)), {}, {}},
      {"not published", testing::reply(404), "the signature is missing", {}},
      {"signed by another key",
       testing::reply(200, signature_by(stranger, document)),
       "signed by key " + key_id_text(stranger.public_key.id) + ", which this launcher does not trust",
       {}},
      {"over other bytes",
       testing::reply(200, signature_by(publisher, "{}")),
       "the signature does not match the document",
       {}},
      {"malformed", testing::reply(200, "garbage"), "the signature is malformed: a signature file has four lines", {}},
      {"the server fails", testing::reply(500), {}, "network"},
  };
  testing::TestServer server;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index keeps the cases apart: case 3 is served at /3/doc.json.minisig.
    server.get("/" + std::to_string(i) + "/doc.json.minisig", cases[i].signature);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& test = cases[i];
    SCOPED_TRACE(test.name);
    // The query shows where the suffix goes. Added to the path it reaches the handler; added to
    // the whole text it would give doc.json?v=1.minisig, a path with no handler, and a good
    // signature would be reported missing.
    const auto url = net::Url::parse(server.url("/" + std::to_string(i) + "/doc.json?v=1")).value();

    auto verdict = check_published_signature(*testing::test_clients().documents, url, document, keys, 10s);

    // The outer result says whether a judgement was made at all, the inner one how it went.
    // Without the first there is no second to read.
    if (test.error_code) {
      ASSERT_FALSE(verdict.has_value());
      EXPECT_EQ(verdict.error().code(), *test.error_code) << verdict.error().message();
      continue;
    }
    ASSERT_TRUE(verdict.has_value()) << verdict.error().message();
    if (test.refusal) {
      ASSERT_FALSE(verdict->has_value());
      EXPECT_EQ(verdict->error().reason, *test.refusal);
    } else {
      EXPECT_TRUE(verdict->has_value()) << verdict->error().reason;
    }
  }
}

}  // namespace
}  // namespace morvane::signing
