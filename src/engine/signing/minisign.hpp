#pragma once
// Keys and detached signatures in the minisign format (Ed25519), so that a
// publisher may sign with this project's tool or with minisign itself.
//
//   public key   "untrusted comment: …" line, then base64 of
//                "Ed" | key id (8 bytes) | public key (32 bytes)
//   signature    "untrusted comment: …" line, then base64 of
//                "ED" | key id | Ed25519 signature of BLAKE2b-512(message)
//                ("Ed": of the message itself, the older form), then
//                "trusted comment: …" line, then base64 of the Ed25519
//                signature of (signature bytes | trusted comment)
//
// The cryptography is libsodium's, the library minisign itself is built on.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/error.hpp"

namespace morvane::signing {

/// A detached signature lies beside its document, named after it with
/// this suffix ("latest.json.minisig"), on the server as on disk.
inline constexpr std::string_view kSignatureSuffix = ".minisig";

using KeyId = std::array<unsigned char, 8>;
using Ed25519PublicKey = std::array<unsigned char, 32>;
using Ed25519Signature = std::array<unsigned char, 64>;
using Ed25519SecretKey = std::array<unsigned char, 64>;

struct PublicKey {
  KeyId id{};
  Ed25519PublicKey key{};
};

/// A secret key in memory; wiped when destroyed. Only the publisher's
/// tool ever holds one.
struct SecretKey {
  KeyId id{};
  Ed25519SecretKey key{};

  SecretKey() = default;
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey();
};

struct KeyPair {
  PublicKey public_key;
  SecretKey secret_key;
};

enum class SignatureAlgorithm {
  Legacy,     ///< "Ed": the message is signed as it is
  Prehashed,  ///< "ED": its BLAKE2b-512 digest is signed
};

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
  KeyId key_id{};
  Ed25519Signature signature{};
  /// The text after "trusted comment: ", covered by global_signature.
  std::string trusted_comment;
  Ed25519Signature global_signature{};
};

/// A key id as minisign prints it: 16 upper-case hexadecimal digits of the
/// id read as a little-endian number.
std::string key_id_text(const KeyId& id);

/// Reads a public key: its base64 line alone, or a whole key file (an
/// "untrusted comment:" line, then the base64 line). The error is other,
/// its text saying what is wrong.
Result<PublicKey> parse_public_key(std::string_view text);

/// The base64 line of a public key.
std::string public_key_line(const PublicKey& key);

/// A public key file as minisign writes it.
std::string public_key_file(const PublicKey& key);

/// Reads a signature file (four lines; a line may end in "\r\n"). The
/// error is other, its text saying what is wrong.
Result<Signature> parse_signature(std::string_view text);

/// A signature file as minisign writes it.
std::string signature_file(const Signature& signature, std::string_view untrusted_comment);

/// True when `signature` was made over `message` by `key` and its trusted
/// comment is the one the key signed. The key ids are not compared here.
/// False as well when libsodium cannot be prepared: a signature that could
/// not be checked is never taken for a good one.
bool verify(const Signature& signature, std::string_view message, const PublicKey& key);

/// A new key pair with a random key id. Fails only as ensure_sodium does.
Result<KeyPair> generate_key_pair();

/// The public half of a secret key (which carries it; no computation).
PublicKey public_key_of(const SecretKey& key);

/// Signs `message` the way minisign does by default (prehashed), with
/// `trusted_comment` covered by the global signature. The comment must be
/// one line. Fails only as ensure_sodium does.
Result<Signature> sign(std::string_view message, const SecretKey& key, std::string trusted_comment);

/// base64 (the original alphabet, with padding), as minisign writes it.
/// A plain computation: needs no prepared library.
std::string to_base64(std::string_view bytes);
/// Strict base64 decoding; absent for anything else.
std::optional<std::string> from_base64(std::string_view text);

/// Prepares libsodium (again and from any thread, at no cost once done).
/// Everything that uses the library's randomness or its signatures asks
/// this first; the error is other "libsodium cannot be initialised".
Result<void> ensure_sodium();

}  // namespace morvane::signing
