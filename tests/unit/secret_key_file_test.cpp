/*
 * Tests writing and reading the secret key file: a comment line followed by one line of base64.
 * Keys are generated, written with or without a password, and read back through read_secret_key,
 * which asks for the password by calling a prompt. Other cases decode the file, change chosen
 * bytes at the offsets below and encode it again, to check that damage, excessive limits and
 * foreign formats are refused with the right message.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/signing/minisign.hpp"
#include "publish/secret_key_file.hpp"

namespace morvane::publish {
namespace {

// Offsets in the decoded key: algorithms (6), salt (32), limits (8 + 8),
// then key id (8) | secret key (64) | checksum (32).
constexpr std::size_t kSaltAt = 6;
// 6 bytes of algorithms and 32 of salt come first, so 6 + 32 = 38.
constexpr std::size_t kOperationsAt = 38;
constexpr std::size_t kMemoryAt = 46;
// The memory limit ends at 54 and the key id takes 8 more bytes, so the secret key starts at 62.
constexpr std::size_t kSecretKeyAt = 62;
// 62 + 64 = 126. With the 32 bytes of checksum the decoded key is 158 bytes long, the size checked
// below.
constexpr std::size_t kChecksumAt = 126;

/// A password prompt that answers `password` and counts its calls.
struct Prompt {
  std::string password;
  int calls = 0;
  // The returned callback holds a pointer to this Prompt, so the Prompt must outlive it. That is
  // also how calls can be read after read_secret_key has returned.
  PasswordPrompt operator()() {
    return [this]() -> Result<SecretText> {
      ++calls;
      // SecretText gets a copy, which leaves password intact for a further call.
      return SecretText(std::string(password));
    };
  }
};

// Skips the comment line and decodes the second line. The text must be a well-formed key file,
// since value() throws when the base64 is bad.
std::string decoded(std::string_view file) {
  const auto line = file.substr(file.find('\n') + 1);
  return signing::from_base64(line.substr(0, line.find('\n'))).value();
}

std::string encoded(std::string_view bytes) { return "untrusted comment: a key\n" + signing::to_base64(bytes) + "\n"; }

std::uint64_t u64_at(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  // The number is stored with its lowest byte first, so the loop runs from byte 7 down to byte 0:
  // the bytes 01 02 followed by six zeros give 0x0201, or 513. The cast to unsigned char keeps a
  // byte of 0x80 or more from being sign-extended over the bits already gathered.
  for (std::size_t i = 8; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void put_u64_at(std::string& bytes, std::size_t at, std::uint64_t value) {
  // Writes the layout that u64_at reads, lowest byte first. The string must already reach to at +
  // 8.
  for (std::size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

std::string written(const signing::SecretKey& key, std::optional<std::string_view> password) {
  auto file = write_secret_key(key, password, kInteractivePasswordCost);
  EXPECT_TRUE(file) << file.error().message();
  return file ? std::string(file->view()) : std::string();
}

TEST(SecretKeyFile, ProtectedAndUnprotectedKeysReadBackAsWritten) {
  const auto pair = signing::generate_key_pair().value();
  struct Case {
    std::optional<std::string_view> password;
    std::string_view derivation;
    int prompts;
  };
  // The two zero bytes need an explicit length, because a view made from the bare literal would be
  // empty. The last number is how often the password prompt should be called.
  for (const Case& c : {Case{std::nullopt, std::string_view("\0\0", 2), 0}, Case{"correct horse", "Sc", 1}}) {
    SCOPED_TRACE(c.password.value_or("(unprotected)"));
    const std::string file = written(pair.secret_key, c.password);
    ASSERT_TRUE(file.starts_with("untrusted comment: ")) << file;
    const std::string bytes = decoded(file);
    ASSERT_EQ(bytes.size(), 158u);
    EXPECT_EQ(bytes.substr(0, 6), "Ed" + std::string(c.derivation) + "B2");
    if (c.password) {
      EXPECT_NE(bytes.substr(kSaltAt, 32), std::string(32, '\0'));
      EXPECT_EQ(u64_at(bytes, kOperationsAt), kInteractivePasswordCost.operations);
      EXPECT_EQ(u64_at(bytes, kMemoryAt), kInteractivePasswordCost.memory_bytes);
      // Searches all the decoded bytes, not just those at kSecretKeyAt, for the 64 bytes of the
      // key.
      EXPECT_EQ(bytes.find(std::string_view(reinterpret_cast<const char*>(pair.secret_key.key.data()), 64)),
                std::string::npos)
          << "the secret key is not stored in the clear";
    } else {
      EXPECT_EQ(bytes.substr(kSaltAt, 48), std::string(48, '\0')) << "salt and limits are zero, as minisign writes";
    }

    Prompt prompt{std::string(c.password.value_or(""))};
    auto key = read_secret_key(file, prompt());
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(key->id, pair.secret_key.id);
    EXPECT_EQ(key->key, pair.secret_key.key);
    EXPECT_EQ(prompt.calls, c.prompts) << "the password is asked for a protected key only";
  }
}

TEST(SecretKeyFile, WrongPasswordAndDamageAreRefused) {
  const auto pair = signing::generate_key_pair().value();
  const std::string protected_file = written(pair.secret_key, "right");
  const std::string plain = decoded(written(pair.secret_key, std::nullopt));

  // Works on its own copy and flips a single bit, the smallest damage possible, so one base text
  // can serve several cases.
  auto flipped = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  // minisign leaves the checksum of an unprotected key zero.
  std::string unchecked = plain;
  unchecked.replace(kChecksumAt, 32, std::string(32, '\0'));

  struct Case {
    const char* name;
    std::string file;
    std::string password;
    const char* message;
  };
  // A wrong password and a damaged protected key share one message, as both just make the
  // decrypted content fail its check. For a plain key the damage is placed in the key and in the
  // checksum. In the last case the checksum is zero and cannot reveal anything, yet the changed
  // key must still be noticed.
  const std::vector<Case> cases{
      {"wrong password", protected_file, "wrong", "wrong password, or the key file is damaged"},
      {"protected, damaged", encoded(flipped(decoded(protected_file), kSecretKeyAt + 3)), "right",
       "wrong password, or the key file is damaged"},
      {"damaged secret key", encoded(flipped(plain, kSecretKeyAt + 40)), "", "the key file is damaged"},
      {"damaged checksum", encoded(flipped(plain, kChecksumAt + 5)), "", "the key file is damaged"},
      {"damaged, checksum left zero", encoded(flipped(unchecked, kSecretKeyAt + 10)), "", "the key file is damaged"},
  };
  for (const auto& c : cases) {
    Prompt prompt{c.password};
    auto key = read_secret_key(c.file, prompt());
    ASSERT_FALSE(key) << c.name;
    EXPECT_EQ(key.error(), LauncherError::other(c.message)) << c.name;
  }

  Prompt none;
  // The same zero checksum with an undamaged key has to be accepted, so the refusal above is due
  // to the flipped bit.
  auto minisign_form = read_secret_key(encoded(unchecked), none());
  ASSERT_TRUE(minisign_form) << minisign_form.error().message();
  EXPECT_EQ(minisign_form->key, pair.secret_key.key);
}

TEST(SecretKeyFile, LimitsAboveWhatAKeyNeedsAreRefusedBeforeThePasswordIsAsked) {
  const auto pair = signing::generate_key_pair().value();
  const std::string bytes = decoded(written(pair.secret_key, "pw"));
  // Raises one limit at a time to one above the sensitive cost and leaves the other as written, so
  // each is shown to be checked on its own. The password is the right one, which rules it out as
  // the cause.
  for (const std::size_t at : {kOperationsAt, kMemoryAt}) {
    std::string greedy = bytes;
    const std::uint64_t sensitive =
        at == kOperationsAt ? kSensitivePasswordCost.operations : kSensitivePasswordCost.memory_bytes;
    put_u64_at(greedy, at, sensitive + 1);
    Prompt prompt{"pw"};
    auto key = read_secret_key(encoded(greedy), prompt());
    ASSERT_FALSE(key);
    EXPECT_NE(key.error().message().find("more work to open"), std::string::npos) << key.error().message();
    // No call at all means that the limits were judged before the user was asked for anything.
    EXPECT_EQ(prompt.calls, 0);
  }
}

TEST(SecretKeyFile, TextThatIsNoKeyFileIsRefusedSayingWhy) {
  const std::string plain = decoded(written(signing::generate_key_pair().value().secret_key, std::nullopt));
  // Swaps the first six bytes, two each for signature, key derivation and checksum, and keeps the
  // rest of a valid key.
  auto with_algorithms = [&](std::string_view algorithms) {
    return encoded(std::string(algorithms) + plain.substr(6));
  };
  // The first group breaks the shape of the file: no comment line, bad base64, 157 bytes where 158
  // are needed, or a third line. The last three have the right shape but name an unknown algorithm
  // in one of the three places. The explicit length of 6 keeps the zero bytes inside the text.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "not a secret key file"},
      {signing::to_base64(plain) + "\n", "not a secret key file"},
      {"untrusted comment: x\nnot base64!\n", "not a secret key file"},
      {encoded(plain.substr(0, 157)), "not a secret key file"},
      {"untrusted comment: x\n" + signing::to_base64(plain) + "\nmore\n", "not a secret key file"},
      {with_algorithms(std::string("ES\0\0B2", 6)), "not an Ed25519 key"},
      {with_algorithms(std::string("Ed\0\0B3", 6)), "checksum is of an unknown kind"},
      {with_algorithms("EdXxB2"), "protected in an unknown way"},
  };
  for (const auto& [text, says] : cases) {
    Prompt prompt;
    auto key = read_secret_key(text, prompt());
    ASSERT_FALSE(key) << text;
    EXPECT_NE(key.error().message().find(says), std::string::npos) << key.error().message();
  }
  Prompt prompt;
  EXPECT_TRUE(read_secret_key("untrusted comment: x\r\n" + signing::to_base64(plain) + "\r\n", prompt()))
      << "Windows line ends are fine";
}

TEST(SecretKeyFile, AFailedPromptEndsTheReading) {
  const std::string file = written(signing::generate_key_pair().value().secret_key, "pw");
  auto key = read_secret_key(file, []() -> Result<SecretText> {
    return std::unexpected(LauncherError::other("no password was given on standard input"));
  });
  ASSERT_FALSE(key);
  // The prompt's error comes back unchanged and is not reported as a wrong password.
  EXPECT_EQ(key.error(), LauncherError::other("no password was given on standard input"));
}

}  // namespace
}  // namespace morvane::publish
