/*
 * Turns a signing key into the text of a key file and back, over one fixed layout of 158 bytes
 * that the offsets below describe. Writing gathers key id, key and checksum in a Sealed block,
 * XORs that block with a password-derived stream if there is a password, and encodes the whole as
 * base64. Reading goes the other way and checks as it goes: shape, algorithms, cost limits,
 * password, checksum, then the key itself. Both call ensure_sodium before other work, and working
 * buffers of secret bytes are wiped through WipedAtEnd or SecretText.
 */
#include "publish/secret_key_file.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace morvane::publish {

namespace {

// The header gives these limits as plain numbers; should they differ from libsodium's own
// constants, the build stops here.
static_assert(kSensitivePasswordCost.operations == crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE);
static_assert(kSensitivePasswordCost.memory_bytes == crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE);
static_assert(kInteractivePasswordCost.operations == crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_INTERACTIVE);
static_assert(kInteractivePasswordCost.memory_bytes == crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_INTERACTIVE);

// A key file must begin with this prefix to be read; the comment text after it is written but not
// compared, so a key with another comment opens too.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kComment = "morvane-publish secret key";
constexpr std::string_view kSignatureAlgorithm = "Ed";
constexpr std::string_view kScrypt = "Sc";
// The length is given because a view built from the literal alone would end at its first zero byte
// and be empty.
constexpr std::string_view kNoDerivation{"\0\0", 2};
constexpr std::string_view kChecksumAlgorithm = "B2";

constexpr std::size_t kSaltBytes = crypto_pwhash_scryptsalsa208sha256_SALTBYTES;
constexpr std::size_t kChecksumBytes = 32;
constexpr std::size_t kAlgorithmsBytes = 6;  // signature, derivation, checksum
// Each offset is the one before plus that field's length: salt at 6, operations at 38, memory at
// 46, sealed part at 54.
constexpr std::size_t kSaltAt = kAlgorithmsBytes;
constexpr std::size_t kOperationsAt = kSaltAt + kSaltBytes;
constexpr std::size_t kMemoryAt = kOperationsAt + 8;
// The part a password protects: key id | secret key | checksum.
constexpr std::size_t kSealedAt = kMemoryAt + 8;
constexpr std::size_t kSealedBytes = sizeof(signing::KeyId) + sizeof(signing::Ed25519SecretKey) + kChecksumBytes;
constexpr std::size_t kFileBytes = kSealedAt + kSealedBytes;
// 8 + 64 + 32 = 104, and 54 + 104 = 158. Were KeyId or Ed25519SecretKey to change size, files
// would no longer fit the format, so the build fails instead.
static_assert(kSealedBytes == 104 && kFileBytes == 158);

using Sealed = std::array<unsigned char, kSealedBytes>;
using Checksum = std::array<unsigned char, kChecksumBytes>;

/// Wipes a buffer of secret bytes when the scope ends, however it ends.
template <typename Buffer>
struct WipedAtEnd {
  // A reference, so the buffer must be declared before its guard: locals are destroyed in reverse
  // order, and the wipe then runs while the buffer still exists.
  Buffer& buffer;
  ~WipedAtEnd() { sodium_memzero(buffer.data(), buffer.size()); }
};
template <typename Buffer>
WipedAtEnd(Buffer&) -> WipedAtEnd<Buffer>;

LauncherError fault(std::string what) { return LauncherError::other(std::move(what)); }

// Least significant byte first, whatever the machine's own order: 524,288 (0x80000) becomes 00 00
// 08 00 00 00 00 00.
void put_u64(unsigned char* to, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) to[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t get_u64(const unsigned char* from) {
  std::uint64_t value = 0;
  // Starts at the last byte, the most significant: the test sees 8 down to 1 while the body sees 7
  // down to 0.
  for (int i = 8; i-- > 0;) value = (value << 8) | from[i];
  return value;
}

// Hashes 2 + 8 + 64 = 74 bytes, joined in one buffer because the one-shot hash takes a single
// input. That buffer holds the secret key, hence the guard.
Checksum checksum_of(const signing::KeyId& id, const signing::Ed25519SecretKey& key) {
  std::array<unsigned char, 2 + sizeof(signing::KeyId) + sizeof(signing::Ed25519SecretKey)> input{};
  WipedAtEnd wiped{input};
  std::memcpy(input.data(), kSignatureAlgorithm.data(), 2);
  std::memcpy(input.data() + 2, id.data(), id.size());
  std::memcpy(input.data() + 2 + id.size(), key.data(), key.size());
  Checksum checksum{};
  crypto_generichash(checksum.data(), checksum.size(), input.data(), input.size(), nullptr, 0);
  return checksum;
}

/// XORs `sealed` with scrypt's output for the password: seals and unseals.
bool apply_password(Sealed& sealed, std::string_view password, const unsigned char* salt, PasswordCost cost) {
  Sealed stream{};
  WipedAtEnd wiped{stream};
  if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(), password.size(), salt,
                                         cost.operations, static_cast<std::size_t>(cost.memory_bytes)) != 0) {
    return false;
  }
  // XOR undoes itself, so one function serves both ways: 0x5A ^ 0x33 = 0x69, and 0x69 ^ 0x33 =
  // 0x5A. It runs only after scrypt succeeded, so a failure leaves `sealed` as it was.
  for (std::size_t i = 0; i < sealed.size(); ++i) sealed[i] ^= stream[i];
  return true;
}

/// An Ed25519 secret key holds its public half after its seed; a damaged
/// key no longer derives from its own seed.
bool is_whole(const signing::Ed25519SecretKey& key) {
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  signing::Ed25519SecretKey derived{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  WipedAtEnd wiped_seed{seed};
  WipedAtEnd wiped_derived{derived};
  // Takes the seed out of the key and builds the pair anew; damage in either half shows as a
  // difference between the two keys.
  crypto_sign_ed25519_sk_to_seed(seed.data(), key.data());
  crypto_sign_seed_keypair(public_key.data(), derived.data(), seed.data());
  return sodium_memcmp(derived.data(), key.data(), key.size()) == 0;
}

/// The base64 line of a key file: its second line, after the comment.
std::optional<std::string_view> key_line(std::string_view text) {
  const auto end = text.find('\n');
  if (end == std::string_view::npos || !text.starts_with(kUntrustedPrefix)) return std::nullopt;
  std::string_view rest = text.substr(end + 1);
  // Without a second newline, find gives npos and the line runs to the end of the text, so a
  // missing final newline is accepted.
  std::string_view line = rest.substr(0, rest.find('\n'));
  rest.remove_prefix(line.size());
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Only line ends may follow the key: a third line with text in it makes this no key file.
  if (rest.find_first_not_of("\r\n") != std::string_view::npos) return std::nullopt;
  return line;
}

}  // namespace

Result<SecretText> write_secret_key(const signing::SecretKey& key, std::optional<std::string_view> password,
                                    PasswordCost cost) {
  if (auto ready = signing::ensure_sodium(); !ready) return std::unexpected(ready.error());
  std::array<unsigned char, kFileBytes> bytes{};
  WipedAtEnd wiped_bytes{bytes};
  std::memcpy(bytes.data(), kSignatureAlgorithm.data(), 2);
  std::memcpy(bytes.data() + 2, (password ? kScrypt : kNoDerivation).data(), 2);
  std::memcpy(bytes.data() + 4, kChecksumAlgorithm.data(), 2);

  Sealed sealed{};
  WipedAtEnd wiped_sealed{sealed};
  std::memcpy(sealed.data(), key.id.data(), key.id.size());
  std::memcpy(sealed.data() + key.id.size(), key.key.data(), key.key.size());
  // Taken over the clear key and placed inside the sealed part, so that opening with a wrong
  // password shows as a mismatch.
  const Checksum checksum = checksum_of(key.id, key.key);
  std::memcpy(sealed.data() + key.id.size() + key.key.size(), checksum.data(), checksum.size());

  // An unprotected key keeps salt and limits zero, as minisign writes it.
  if (password) {
    // A fresh salt for each file gives the same password a different stream each time.
    randombytes_buf(bytes.data() + kSaltAt, kSaltBytes);
    put_u64(bytes.data() + kOperationsAt, cost.operations);
    put_u64(bytes.data() + kMemoryAt, cost.memory_bytes);
    if (!apply_password(sealed, *password, bytes.data() + kSaltAt, cost)) {
      return std::unexpected(fault("not enough memory to protect the key with its password"));
    }
  }
  // Only after the XOR: copied earlier, a protected file would carry its key in the clear.
  std::memcpy(bytes.data() + kSealedAt, sealed.data(), sealed.size());

  SecretText line(signing::to_base64({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
  SecretText file;
  // Room for the three pieces and two newlines, so that no append reallocates while key text is in
  // the buffer.
  file.text().reserve(kUntrustedPrefix.size() + kComment.size() + line.view().size() + 2);
  file.text().append(kUntrustedPrefix).append(kComment).append("\n").append(line.view()).append("\n");
  return file;
}

Result<signing::SecretKey> read_secret_key(std::string_view text, const PasswordPrompt& password) {
  if (auto ready = signing::ensure_sodium(); !ready) return std::unexpected(ready.error());
  const auto line = key_line(text);
  if (!line) return std::unexpected(fault("not a secret key file: a comment line, then one base64 line"));
  auto decoded = signing::from_base64(*line);
  // A failed decode becomes an empty text, which the size check below turns into an error.
  SecretText bytes(decoded ? std::move(*decoded) : std::string());
  if (bytes.view().size() != kFileBytes) {
    return std::unexpected(fault(fmt::format("not a secret key file: a secret key is {} bytes in base64", kFileBytes)));
  }
  // The fixed offsets used from here on are in bounds only because the size was checked first.
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.view().data());
  const std::string_view algorithms = bytes.view().substr(0, kAlgorithmsBytes);
  if (algorithms.substr(0, 2) != kSignatureAlgorithm) return std::unexpected(fault("the key is not an Ed25519 key"));
  if (algorithms.substr(4, 2) != kChecksumAlgorithm) {
    return std::unexpected(fault("the key file's checksum is of an unknown kind"));
  }
  const std::string_view derivation = algorithms.substr(2, 2);
  const bool is_protected = derivation == kScrypt;
  if (!is_protected && derivation != kNoDerivation) {
    return std::unexpected(fault("the key file is protected in an unknown way"));
  }

  Sealed sealed{};
  WipedAtEnd wiped_sealed{sealed};
  std::memcpy(sealed.data(), data + kSealedAt, sealed.size());
  if (is_protected) {
    const PasswordCost cost{get_u64(data + kOperationsAt), get_u64(data + kMemoryAt)};
    // Checked before the prompt and before scrypt runs, since the numbers come from the file. A
    // limit equal to the maximum passes, as it must for keys written at the default cost.
    if (cost.operations > kSensitivePasswordCost.operations ||
        cost.memory_bytes > kSensitivePasswordCost.memory_bytes) {
      return std::unexpected(fault(fmt::format(
          "the key file asks for more work to open ({} operations, {} bytes of memory) than a key ever needs",
          cost.operations, cost.memory_bytes)));
    }
    auto given = password();
    if (!given) return std::unexpected(given.error());
    if (!apply_password(sealed, given->view(), data + kSaltAt, cost)) {
      return std::unexpected(fault("not enough memory to open the key with its password"));
    }
  }

  signing::SecretKey key;
  std::memcpy(key.id.data(), sealed.data(), key.id.size());
  std::memcpy(key.key.data(), sealed.data() + key.id.size(), key.key.size());
  const unsigned char* stored = sealed.data() + key.id.size() + key.key.size();
  const Checksum expected = checksum_of(key.id, key.key);
  // Only an unprotected key may have a checksum of 32 zero bytes, and is_whole below still tests
  // it. In a protected key, zeros are compared like other bytes.
  const bool unchecked =
      !is_protected && std::all_of(stored, stored + kChecksumBytes, [](unsigned char b) { return b == 0; });
  if (!unchecked && sodium_memcmp(stored, expected.data(), kChecksumBytes) != 0) {
    // With a password the two causes look the same here: both leave bytes whose checksum does not
    // match.
    return std::unexpected(
        fault(is_protected ? "wrong password, or the key file is damaged" : "the key file is damaged"));
  }
  if (!is_whole(key.key)) return std::unexpected(fault("the key file is damaged"));
  return key;
}

}  // namespace morvane::publish
