/*
 * Reads, writes, makes and checks minisign keys and signatures on top of libsodium. Parsing splits
 * the text into lines, decodes strict base64 and checks the exact length before it copies
 * fixed-size fields out; the writers lay out the same fields in the same order. A signature has
 * two layers: one over the message or its digest, and a global one over the first signature
 * followed by the trusted comment. Signing and verifying must build both inputs identically, so
 * they share signed_bytes. Key generation, signing and verification prepare the library first.
 */
#include "engine/signing/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace morvane::signing {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kKeyAlgorithm = "Ed";
constexpr std::string_view kLegacyAlgorithm = "Ed";
// Differs from the legacy mark only in the case of its second letter, so the marks must be
// compared exactly.
constexpr std::string_view kPrehashedAlgorithm = "ED";
// minisign's own bound on a trusted comment.
constexpr std::size_t kMaxTrustedComment = 8192;

/// The lines of a small text file, without their "\n" or "\r\n".
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the given text, which must outlive them. A final line break adds no line,
  // but a blank line does: "a\n\n" gives "a" and an empty line, which is why the parsers drop
  // empty lines at the end.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Needed to end the loop: npos + 1 wraps to 0, so the removal below would take nothing away.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& to, std::string_view from) {
  // Reads N bytes without looking at the length of the source; callers check the decoded size
  // first.
  std::memcpy(to.data(), from.data(), N);
}

template <std::size_t N>
std::string_view bytes_of(const std::array<unsigned char, N>& bytes) {
  // A view into the array, valid only as long as the array is.
  return {reinterpret_cast<const char*>(bytes.data()), N};
}

LauncherError fault(std::string what) { return LauncherError::other(std::move(what)); }

/// The bytes that an algorithm signs: the message itself, or its
/// BLAKE2b-512 digest. Called with the library prepared.
std::string signed_bytes(SignatureAlgorithm algorithm, std::string_view message) {
  // The legacy form signs the whole message, the prehashed form a 64-byte digest of it.
  if (algorithm == SignatureAlgorithm::Legacy) return std::string(message);
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                     reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0);
  return digest;
}

}  // namespace

Result<void> ensure_sodium() {
  // sodium_init() answers 1 once the library is prepared; it fails only
  // when its own lock cannot be taken.
  if (sodium_init() < 0) return std::unexpected(fault("libsodium cannot be initialised"));
  return {};
}

std::string to_base64(std::string_view bytes) {
  // The length includes a terminating zero: 3 bytes need 4 characters, and 5 are reserved. The
  // resize below cuts the text at that zero.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::optional<std::string> from_base64(std::string_view text) {
  // libsodium's decoder takes a byte of 0x80 or above for '/' (1.0.18), so
  // two different texts could stand for one signature: only the alphabet,
  // and a text that is exactly what encoding its bytes gives, is read.
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  if (text.size() % 4 != 0 || text.find_first_not_of(kAlphabet) != std::string_view::npos) return std::nullopt;
  // Slightly more than the decoder can need: 56 characters give room for 45 bytes and decode to at
  // most 42.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, the decoder may stop early and still report success;
  // comparing it with the end of the text refuses a partial read.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  if (to_base64(bytes) != text) return std::nullopt;
  return bytes;
}

std::string key_id_text(const KeyId& id) {
  std::uint64_t number = 0;
  // Reads the id as a little-endian number, so the last byte is printed first: bytes 01 to 08 give
  // 0807060504030201.
  for (std::size_t i = id.size(); i-- > 0;) number = (number << 8) | id[i];
  return fmt::format("{:016X}", number);
}

Result<PublicKey> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // The comment line is optional, so both a whole key file and its bare base64 line are accepted.
  if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) lines.erase(lines.begin());
  if (lines.size() != 1) return std::unexpected(fault("a public key is one base64 line"));
  const auto bytes = from_base64(lines[0]);
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42. The copies below rely on this check.
  if (!bytes || bytes->size() != 2 + sizeof(KeyId) + sizeof(Ed25519PublicKey)) {
    return std::unexpected(fault("a public key is 42 bytes in base64"));
  }
  if (std::string_view(*bytes).substr(0, 2) != kKeyAlgorithm) {
    return std::unexpected(fault("the key is not an Ed25519 key"));
  }
  PublicKey key;
  copy_bytes(key.id, std::string_view(*bytes).substr(2));
  copy_bytes(key.key, std::string_view(*bytes).substr(2 + sizeof(KeyId)));
  return key;
}

std::string public_key_line(const PublicKey& key) {
  // The field order must match the offsets in parse_public_key: algorithm at 0, id at 2, key at
  // 10.
  return to_base64(std::string(kKeyAlgorithm) + std::string(bytes_of(key.id)) + std::string(bytes_of(key.key)));
}

std::string public_key_file(const PublicKey& key) {
  // The id in the comment is for people; parse_public_key takes the id from the base64 line.
  return fmt::format("{}minisign public key {}\n{}\n", kUntrustedPrefix, key_id_text(key.id), public_key_line(key));
}

// Checks form only and proves nothing about the signer; that is left to verify. The untrusted
// comment is dropped, as neither signature covers it.
Result<Signature> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4) return std::unexpected(fault("a signature file has four lines"));
  if (!lines[0].starts_with(kUntrustedPrefix)) return std::unexpected(fault("the first line is not a comment"));
  if (!lines[2].starts_with(kTrustedPrefix)) return std::unexpected(fault("the trusted comment is missing"));

  const auto bytes = from_base64(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (!bytes || bytes->size() != 2 + sizeof(KeyId) + sizeof(Ed25519Signature)) {
    return std::unexpected(fault("the signature is not 74 bytes in base64"));
  }
  Signature signature;
  const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  if (algorithm == kPrehashedAlgorithm) {
    signature.algorithm = SignatureAlgorithm::Prehashed;
  } else if (algorithm == kLegacyAlgorithm) {
    signature.algorithm = SignatureAlgorithm::Legacy;
  } else {
    return std::unexpected(fault("the signature is not an Ed25519 signature"));
  }
  copy_bytes(signature.key_id, std::string_view(*bytes).substr(2));
  copy_bytes(signature.signature, std::string_view(*bytes).substr(2 + sizeof(KeyId)));

  // Kept byte for byte after the prefix, because the global signature covers exactly this text.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  if (signature.trusted_comment.size() > kMaxTrustedComment) {
    return std::unexpected(fault("the trusted comment is too long"));
  }
  const auto global = from_base64(lines[3]);
  if (!global || global->size() != sizeof(Ed25519Signature)) {
    return std::unexpected(fault("the signature of the trusted comment is not 64 bytes in base64"));
  }
  copy_bytes(signature.global_signature, *global);
  return signature;
}

// The inverse of parse_signature. Neither comment may contain a line break, as the result would
// then have more than the four lines that the parser accepts.
std::string signature_file(const Signature& signature, std::string_view untrusted_comment) {
  const std::string_view algorithm =
      signature.algorithm == SignatureAlgorithm::Prehashed ? kPrehashedAlgorithm : kLegacyAlgorithm;
  const std::string line =
      to_base64(std::string(algorithm) + std::string(bytes_of(signature.key_id)) + std::string(bytes_of(signature.signature)));
  return fmt::format("{}{}\n{}\n{}{}\n{}\n", kUntrustedPrefix, untrusted_comment, line, kTrustedPrefix,
                     signature.trusted_comment, to_base64(bytes_of(signature.global_signature)));
}

// True only when both signatures hold under the given key. The key id takes no part in the result,
// so choosing the key is up to the caller.
bool verify(const Signature& signature, std::string_view message, const PublicKey& key) {
  if (!ensure_sodium()) return false;
  const std::string signed_message = signed_bytes(signature.algorithm, message);
  if (crypto_sign_verify_detached(signature.signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_message.data()),
                                  signed_message.size(), key.key.data()) != 0) {
    return false;
  }
  // Covering the first signature together with the comment binds the two: a trusted comment taken
  // from another signature fails here.
  const std::string global = std::string(bytes_of(signature.signature)) + signature.trusted_comment;
  return crypto_sign_verify_detached(signature.global_signature.data(),
                                     reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                     key.key.data()) == 0;
}

// Uses sodium_memzero because an ordinary fill of memory about to be released may be optimised
// away.
SecretKey::~SecretKey() { sodium_memzero(key.data(), key.size()); }

Result<KeyPair> generate_key_pair() {
  if (auto ready = ensure_sodium(); !ready) return std::unexpected(ready.error());
  KeyPair pair;
  // The id is random, not derived from the key; both halves carry the same one so that signatures
  // can name their key.
  randombytes_buf(pair.public_key.id.data(), pair.public_key.id.size());
  crypto_sign_keypair(pair.public_key.key.data(), pair.secret_key.key.data());
  pair.secret_key.id = pair.public_key.id;
  return pair;
}

PublicKey public_key_of(const SecretKey& key) {
  PublicKey public_key;
  public_key.id = key.id;
  crypto_sign_ed25519_sk_to_pk(public_key.key.data(), key.key.data());
  return public_key;
}

// Always produces the prehashed form; legacy signatures are only read and verified.
Result<Signature> sign(std::string_view message, const SecretKey& key, std::string trusted_comment) {
  if (auto ready = ensure_sodium(); !ready) return std::unexpected(ready.error());
  Signature signature;
  signature.algorithm = SignatureAlgorithm::Prehashed;
  signature.key_id = key.id;
  const std::string digest = signed_bytes(SignatureAlgorithm::Prehashed, message);
  crypto_sign_detached(signature.signature.data(), nullptr, reinterpret_cast<const unsigned char*>(digest.data()),
                       digest.size(), key.key.data());
  // Set before the global input is built, which needs both the finished first signature and the
  // comment, in the order that verify uses.
  signature.trusted_comment = std::move(trusted_comment);
  const std::string global = std::string(bytes_of(signature.signature)) + signature.trusted_comment;
  crypto_sign_detached(signature.global_signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(global.data()), global.size(), key.key.data());
  return signature;
}

}  // namespace morvane::signing
