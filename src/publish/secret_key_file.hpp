#pragma once
// Secret key files in minisign's format, so that a key made by either tool
// signs with the other:
//
//   "untrusted comment: …" line, then base64 of
//   "Ed" | key derivation ("Sc": scrypt from a password; two zero bytes:
//   none) | "B2" | salt (32 bytes) | scrypt's operations limit and memory
//   limit (8 bytes each, little-endian) | then, XORed with 104 bytes of
//   scrypt's output for a protected key: key id (8) | Ed25519 secret key
//   (64) | BLAKE2b-256 of "Ed" | key id | secret key (32)
//
// minisign writes an unprotected key with a zeroed checksum and does not
// check it; such a key is accepted, for it is checked otherwise (below).

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "engine/signing/minisign.hpp"
#include "foundation/error.hpp"
#include "publish/secret_text.hpp"

namespace morvane::publish {

/// The work and memory that turning a password into the key's encryption
/// costs (scrypt's limits, as libsodium counts them).
struct PasswordCost {
  std::uint64_t operations = 0;
  std::uint64_t memory_bytes = 0;
};

/// What minisign asks for, and the most a key file may ask for: a file
/// stating more could make opening it take any amount of memory.
inline constexpr PasswordCost kSensitivePasswordCost{33'554'432, 1'073'741'824};
/// libsodium's interactive limits: for tests, which open many keys.
inline constexpr PasswordCost kInteractivePasswordCost{524'288, 16'777'216};

/// The text of a key file holding `key`: protected by `password`, or in
/// the clear without one. The error is other (scrypt's memory could not be
/// had).
Result<SecretText> write_secret_key(const signing::SecretKey& key, std::optional<std::string_view> password,
                                    PasswordCost cost = kSensitivePasswordCost);

/// Asked for the password of a protected key, once the file is known to be
/// a well-formed key; its error ends the reading.
using PasswordPrompt = std::function<Result<SecretText>()>;

/// Opens a key file's text, calling `password` only for a protected key.
/// Errors are other, saying what is wrong: not a key file, an unknown
/// algorithm, limits above kSensitivePasswordCost, "wrong password, or the
/// key file is damaged", "the key file is damaged".
Result<signing::SecretKey> read_secret_key(std::string_view text, const PasswordPrompt& password);

}  // namespace morvane::publish
