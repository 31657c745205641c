// Release signatures: the minisign texts, the trust decision, and what a
// signed release pointer must promise. Interoperability with the minisign
// program itself is checked with the publisher's end-to-end tests.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/release/signed_pointer.hpp"
#include "engine/signing/minisign.hpp"
#include "engine/signing/trusted_keys.hpp"
#include "foundation/rfc3339.hpp"

namespace morvane::signing {
namespace {

using namespace std::chrono;

// The pair is generated on the first call and kept for the whole run, so a signature made in one
// place verifies with the public key fetched in another.
const KeyPair& publisher() {
  static const KeyPair pair = generate_key_pair().value();
  return pair;
}

// Signs the message and returns the signature as file text. The trusted comment is fixed, so tests
// can compare against it, and contains tabs that the text form has to preserve.
std::string signed_file(std::string_view message, const KeyPair& key = publisher()) {
  return signature_file(sign(message, key.secret_key, "timestamp:1\tfile:latest.json\thashed").value(), "signature");
}

TEST(MinisignText, KeysAndSignaturesSurviveTheirTextForm) {
  const auto& key = publisher().public_key;
  // A key may come as a two-line file or as the bare key line, with Unix or Windows line ends; all
  // four spellings must give the same ID and key bytes.
  for (const std::string& text : {public_key_file(key), public_key_line(key), public_key_line(key) + "\r\n",
                                  "untrusted comment: x\r\n" + public_key_line(key) + "\r\n"}) {
    SCOPED_TRACE(text);
    auto parsed = parse_public_key(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().detail();
    EXPECT_EQ(parsed->id, key.id);
    EXPECT_EQ(parsed->key, key.key);
  }
  EXPECT_TRUE(public_key_file(key).starts_with("untrusted comment: minisign public key " + key_id_text(key.id) + "\n"));
  // The bytes 45 64 are 01000101 01100100; the first two groups of six bits are 17 and 22, which
  // are R and W in base64.
  EXPECT_EQ(public_key_line(key).substr(0, 2), "RW") << "\"Ed\" in base64";

  const std::string text = signed_file("hello");
  auto parsed = parse_signature(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().detail();
  EXPECT_EQ(parsed->algorithm, SignatureAlgorithm::Prehashed);
  EXPECT_EQ(parsed->key_id, key.id);
  EXPECT_EQ(parsed->trusted_comment, "timestamp:1\tfile:latest.json\thashed");
  // Writing the parsed signature again must give the identical text, so parsing loses nothing that
  // the file holds apart from the untrusted comment, which is passed in anew.
  EXPECT_EQ(signature_file(*parsed, "signature"), text);
}

TEST(MinisignText, KeyIdIsPrintedAsMinisignPrintsIt) {
  // The eight bytes are printed last to first, as a little-endian number: the final byte EF leads
  // and the first byte 01 ends the text.
  EXPECT_EQ(key_id_text({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}), "EFCDAB8967452301");
}

// Each damaged text differs from a good one in a single respect, so the reason shows which check
// caught it.
TEST(MinisignText, DamagedTextsAreRefusedSayingWhy) {
  const std::string good = signed_file("hello");
  // Splits at newlines and drops whatever follows the last one. Index 3, used below, exists only
  // because the signature file ends its fourth line with a newline.
  const auto lines = [&] {
    std::vector<std::string> split;
    std::string::size_type from = 0;
    for (auto end = good.find('\n'); end != std::string::npos; from = end + 1, end = good.find('\n', from)) {
      split.push_back(good.substr(from, end - from));
    }
    return split;
  }();
  // Swaps the two-byte algorithm mark but keeps the length, so the text gets past the size check
  // and is refused for its algorithm.
  const std::string unknown_algorithm = to_base64("Ex" + from_base64(lines[1])->substr(2));
  // The same signature in other text: one character swapped for a byte
  // that libsodium's own decoder would read as '/', and the last
  // character's unused bits set (text no encoder writes).
  std::string high_byte = lines[1];
  high_byte[10] = static_cast<char>(0xAF);
  std::string loose_bits = lines[3];
  const auto last = loose_bits.find_last_not_of('=');
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The place in the alphabet is the character's six-bit value, and the XOR flips its lowest bit,
  // so Q (16) becomes R (17). Sixty-four bytes leave one byte over after 21 groups of three; its
  // last character carries two data bits and four unused ones, so a lenient decoder would still
  // return the same bytes.
  loose_bits[last] = kAlphabet[kAlphabet.find(loose_bits[last]) ^ 1];
  // The reason is only a fragment of the expected message. Dropping four base64 characters removes
  // exactly three bytes and leaves well-formed text, so those rows fail on length alone: 71 bytes
  // instead of 74, and 61 instead of 64.
  const struct {
    std::string text;
    std::string reason;
  } signatures[] = {
      {"", "four lines"},
      {good.substr(0, good.size() / 2), "four lines"},
      {lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n", "four lines"},
      {"comment\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3], "not a comment"},
      {lines[0] + "\n" + lines[1] + "\nno trusted comment\n" + lines[3], "trusted comment is missing"},
      {lines[0] + "\n" + lines[1].substr(4) + "\n" + lines[2] + "\n" + lines[3], "74 bytes"},
      {lines[0] + "\n" + lines[1] + "!\n" + lines[2] + "\n" + lines[3], "74 bytes"},
      {lines[0] + "\n" + unknown_algorithm + "\n" + lines[2] + "\n" + lines[3], "not an Ed25519 signature"},
      {lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3].substr(4), "64 bytes"},
      {lines[0] + "\n" + high_byte + "\n" + lines[2] + "\n" + lines[3], "74 bytes"},
      {lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + loose_bits, "64 bytes"},
      {lines[0] + "\n " + lines[1] + "\n" + lines[2] + "\n" + lines[3], "74 bytes"},
  };
  for (const auto& test : signatures) {
    SCOPED_TRACE(test.text);
    auto parsed = parse_signature(test.text);
    ASSERT_FALSE(parsed.has_value());
    // The actual message is printed on failure, since a missing fragment alone would not show
    // which check answered.
    EXPECT_NE(parsed.error().detail().find(test.reason), std::string::npos) << parsed.error().detail();
  }

  const std::string key = public_key_line(publisher().public_key);
  std::string high_key = key;
  // Any byte above 7F lies outside the base64 alphabet, so the decoder must refuse it instead of
  // mapping it to some digit.
  high_key[20] = static_cast<char>(0xFF);
  // Besides damaged base64 and a wrong algorithm mark, this covers two keys in one text, which
  // must be refused rather than the first one taken, and surplus padding or a leading blank, which
  // must not be skipped.
  for (const std::string& text : {std::string(), key.substr(4), key + "\n" + key, std::string("RWQ!"),
                                  to_base64("Xy" + from_base64(key)->substr(2)), high_key, key + "=", " " + key}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_public_key(text).has_value());
  }
}

// Starts from one valid signature and changes one input at a time: the message, the key, the
// trusted comment and the algorithm.
TEST(MinisignVerify, OnlyTheSignedBytesByTheSigningKeyWithTheirOwnCommentVerify) {
  const std::string message = R"({"manifestId": "m"})";
  auto signature = parse_signature(signed_file(message));
  ASSERT_TRUE(signature.has_value());
  EXPECT_TRUE(verify(*signature, message, publisher().public_key));
  EXPECT_FALSE(verify(*signature, message + " ", publisher().public_key));
  EXPECT_FALSE(verify(*signature, message, generate_key_pair().value().public_key));

  // A copy, so the valid signature stays intact for the check after this one.
  auto other_comment = *signature;
  other_comment.trusted_comment = "timestamp:2\tfile:latest.json\thashed";
  EXPECT_FALSE(verify(other_comment, message, publisher().public_key)) << "the trusted comment is signed too";

  // Which bytes were signed is part of what is verified.
  auto legacy = *signature;
  // A legacy signature covers the message itself and a prehashed one covers its hash, so
  // relabelling the same signature bytes must make them fail.
  legacy.algorithm = SignatureAlgorithm::Legacy;
  EXPECT_FALSE(verify(legacy, message, publisher().public_key));
}

TEST(TrustedKeysCheck, NamesTheFailedCheck) {
  const KeyPair next = generate_key_pair().value();
  // One key is given as a file and the other as a bare line, so both spellings are covered as
  // configuration.
  const auto both = TrustedKeys::from_texts(
      {public_key_file(publisher().public_key), public_key_line(next.public_key)});
  ASSERT_TRUE(both.required());
  EXPECT_TRUE(both.check("doc", signed_file("doc")).has_value());
  EXPECT_TRUE(both.check("doc", signed_file("doc", next)).has_value()) << "either trusted key";

  // Two trusted keys sharing one key ID: whichever made the signature
  // verifies it.
  KeyPair twin = generate_key_pair().value();
  // The ID is changed in both halves: the secret key's ID goes into the signatures, and the public
  // key's ID is what the lookup compares. The key material stays different, so only the right key
  // verifies.
  twin.public_key.id = next.public_key.id;
  twin.secret_key.id = next.public_key.id;
  const auto twins = TrustedKeys::from_texts({public_key_line(next.public_key), public_key_line(twin.public_key)});
  EXPECT_TRUE(twins.check("doc", signed_file("doc", next)).has_value());
  EXPECT_TRUE(twins.check("doc", signed_file("doc", twin)).has_value()) << "the second key with that ID is tried";
  // When keys with the named ID exist but none verifies, the error blames the document and does
  // not call the key untrusted.
  EXPECT_EQ(twins.check("other", signed_file("doc", twin)).error().detail(), "the signature does not match the document");

  const KeyPair stranger = generate_key_pair().value();
  // The three refusals are told apart: an unknown key ID, a known key whose signature does not fit
  // the document, and text that cannot be read as a signature. The first row signs the right
  // document, so only the missing trust can refuse it.
  const struct {
    std::string document;
    std::string signature;
    std::string error;
  } refusals[] = {
      {"doc", signed_file("doc", stranger),
       "signed by key " + key_id_text(stranger.public_key.id) + ", which this launcher does not trust"},
      {"other", signed_file("doc"), "the signature does not match the document"},
      {"doc", "garbage", "the signature is malformed: a signature file has four lines"},
  };
  for (const auto& refusal : refusals) {
    auto checked = both.check(refusal.document, refusal.signature);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().detail(), refusal.error);
  }

  // With no keys configured, signatures are not demanded at all, which is why the unreadable key
  // below must not be treated as an empty list.
  EXPECT_FALSE(TrustedKeys::from_texts({}).required());
  // A key that cannot be read still demands signatures, and trusts nothing.
  const auto mistyped = TrustedKeys::from_texts({"RWQ-not-a-key"});
  // Dropping the bad key silently would turn the requirement off through a typing mistake; instead
  // each document is refused until the key is corrected.
  EXPECT_TRUE(mistyped.required());
  EXPECT_FALSE(mistyped.check("doc", signed_file("doc")).has_value());
}

TEST(Rfc3339, ReadsDateTimesWithTheirZone) {
  // Builds the expected instant in UTC, so rows with different offsets can share one expected
  // value.
  const auto at = [](int y, unsigned m, unsigned d, int h, int min, int s) {
    return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s);
  };
  // An offset is subtracted to reach UTC: 23:44:33+01:00 and 20:14:33-02:30 are both 22:44:33. The
  // fraction .987 is cut off, not rounded up, and a leap second 23:59:60 is held at 23:59:59
  // instead of running into the next day. 2028 has a 29 February and 2027 does not. A missing
  // zone, a blank in place of T, hour 24 or an empty fraction gives no value.
  const struct {
    std::string_view text;
    std::optional<sys_seconds> expected;
  } cases[] = {
      {"2026-12-15T22:44:33Z", at(2026, 12, 15, 22, 44, 33)},
      {"2026-12-15t22:44:33z", at(2026, 12, 15, 22, 44, 33)},
      {"2026-12-15T23:44:33.987+01:00", at(2026, 12, 15, 22, 44, 33)},
      {"2026-12-15T20:14:33-02:30", at(2026, 12, 15, 22, 44, 33)},
      {"2028-02-29T00:00:00Z", at(2028, 2, 29, 0, 0, 0)},
      {"2026-12-31T23:59:60Z", at(2026, 12, 31, 23, 59, 59)},
      {"2027-02-29T00:00:00Z", std::nullopt},
      {"2026-12-15T22:44:33", std::nullopt},
      {"2026-12-15 22:44:33Z", std::nullopt},
      {"2026-12-15T24:00:00Z", std::nullopt},
      {"2026-12-15T22:44:33.Z", std::nullopt},
      {"2026-12-15T22:44:33Z ", std::nullopt},
      {"2026-12-15", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(util::parse_rfc3339(test.text), test.expected);
  }
  // Each field is padded to its full width, and the result is written in UTC with a Z.
  EXPECT_EQ(util::format_rfc3339(at(2027, 1, 4, 5, 6, 7)), "2027-01-04T05:06:07Z");
}

TEST(SignedPointer, MustBeForTheFollowedChannelNameTheManifestAndBeNeitherReplayedNorExpired) {
  // A fixed clock passed into the check keeps the table independent of the day it runs. Expiry has
  // a day of grace: 2026-12-14T12:00:01Z is 23:59:59 ago and still accepted, while 11:59:59Z is a
  // day and one second ago and refused.
  const auto now = sys_days(year(2026) / 12 / 15) + hours(12);
  // Each argument is optional so that a row can leave out one member and test that its absence is
  // noticed. The manifest ID is the same throughout.
  const auto pointer = [](std::optional<std::string> sha, std::optional<std::uint64_t> sequence,
                          std::optional<std::string> expires, std::optional<std::string> channel = {}) {
    updater::LatestInfo info;
    info.manifest_id = "m";
    info.manifest_sha256 = std::move(sha);
    info.sequence = sequence;
    info.expires = std::move(expires);
    info.channel = std::move(channel);
    return info;
  };
  // Only the length and hex form of a digest; no manifest is hashed here.
  const std::string sha(64, 'a');
  const struct {
    const char* name;
    updater::LatestInfo info;
    // The highest sequence accepted before, or empty when there was none. An equal sequence
    // passes, so the same pointer can be read again (4 after 4), while 2 after 3 is a replay.
    std::optional<std::uint64_t> highest;
    std::string error;  ///< empty: accepted
    // Rows that omit it follow production. A pointer naming no channel counts as production too,
    // so it is refused on a launcher that follows beta.
    std::string_view followed = "production";
  } cases[] = {
      {"first signed release", pointer(sha, 1, "2027-01-14T12:00:00Z"), std::nullopt, ""},
      {"the same pointer again", pointer(sha, 4, "2027-01-14T12:00:00Z"), 4, ""},
      {"expired less than a day ago", pointer(sha, 4, "2026-12-14T12:00:01Z"), 3, ""},
      {"far in the future", pointer(sha, 4, "9999-12-31T23:59:59Z"), 3, ""},
      {"no manifest digest", pointer(std::nullopt, 4, "2027-01-14T12:00:00Z"), 3, "must carry manifestSha256"},
      {"no sequence", pointer(sha, std::nullopt, "2027-01-14T12:00:00Z"), 3, "positive integer sequence"},
      {"replayed", pointer(sha, 2, "2027-01-14T12:00:00Z"), 3,
       "latest.json: sequence 2 is lower than 3, accepted before: an older release is being replayed"},
      {"no expiry", pointer(sha, 4, std::nullopt), 3, "RFC 3339 expiry"},
      {"unreadable expiry", pointer(sha, 4, "next year"), 3, "RFC 3339 expiry"},
      {"expired more than a day ago", pointer(sha, 4, "2026-12-14T11:59:59Z"), 3,
       "latest.json: the release pointer expired at 2026-12-14T11:59:59Z"},
      {"naming the followed channel", pointer(sha, 4, "2027-01-14T12:00:00Z", "production"), 3, ""},
      {"another channel's", pointer(sha, 5, "2027-01-14T12:00:00Z", "beta"), 3,
       "latest.json: the release pointer is for the beta channel; this launcher follows production"},
      {"naming none on a launcher following beta", pointer(sha, 5, "2027-01-14T12:00:00Z"), std::nullopt,
       "latest.json: the release pointer is for the production channel; this launcher follows beta", "beta"},
      {"the followed beta channel's", pointer(sha, 5, "2027-01-14T12:00:00Z", "beta"), std::nullopt, "", "beta"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto checked = updater::check_signed_pointer(test.info, test.followed, test.highest, now);
    if (test.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().detail();
      // An accepted row has no error to read, so the checks below must be skipped.
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().code(), "invalid-manifest");
    // Some rows give the full message and others a fragment, so the text is searched rather than
    // compared.
    EXPECT_NE(checked.error().detail().find(test.error), std::string::npos) << checked.error().detail();
  }
}

TEST(SignedPointer, ItsManifestMustBelongToTheChannelItAnnounces) {
  // Passing {} gives an empty optional, a pointer that names no channel, not one that names the
  // empty string.
  const auto pointer = [](std::optional<std::string> channel) {
    updater::LatestInfo info;
    info.channel = std::move(channel);
    return info;
  };
  // The manifest holds its channel as a plain string, where the empty string means that none was
  // named.
  const auto manifest = [](std::string channel) {
    updater::GameManifest made;
    made.channel = std::move(channel);
    return made;
  };
  // Both sides default to production before they are compared, so "" agrees with an unnamed
  // pointer, and a mismatch is refused in either direction.
  const struct {
    const char* name;
    updater::GameManifest manifest;
    updater::LatestInfo pointer;
    bool agrees;
  } cases[] = {
      {"both naming none (published before channels were named)", manifest(""), pointer({}), true},
      {"the default channel named on one side", manifest("production"), pointer({}), true},
      {"the same channel", manifest("beta"), pointer("beta"), true},
      {"a beta manifest behind a production pointer", manifest("beta"), pointer({}), false},
      {"a production manifest behind a beta pointer", manifest(""), pointer("beta"), false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto checked = updater::check_manifest_channel(test.manifest, test.pointer);
    EXPECT_EQ(checked.has_value(), test.agrees);
    if (!test.agrees) {
      EXPECT_EQ(checked.error().code(), "invalid-manifest");
      // Only the common opening is checked, because the channel names after it differ from row to
      // row.
      EXPECT_NE(checked.error().detail().find("the manifest is for the "), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace morvane::signing
