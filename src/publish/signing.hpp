#pragma once
// The publisher's keys and signatures: making a key pair, opening the
// secret key, and signing a file the way minisign does, so that the
// launcher (or minisign itself) can check what was published.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/signing/minisign.hpp"
#include "foundation/error.hpp"
#include "platform/file_ops.hpp"
#include "publish/secret_key_file.hpp"

namespace morvane::publish {

inline constexpr std::string_view kPublicKeyFileName = "morvane.pub";
inline constexpr std::string_view kSecretKeyFileName = "morvane.key";

struct KeyPairOptions {
  std::filesystem::path folder;
  /// With a password (asked through the prompt), or stored in the clear.
  bool with_password = true;
  /// Replace key files already in the folder instead of refusing.
  bool replace = false;
  PasswordCost cost = kSensitivePasswordCost;
};

struct NewKeyPair {
  signing::PublicKey public_key;
  std::filesystem::path public_key_file;
  std::filesystem::path secret_key_file;
};

/// Makes a key pair and writes it into the folder (created when missing):
/// the secret key first, open to its owner only, then the public key, each
/// durably. Existing key files are refused before the password is asked.
Result<NewKeyPair> create_key_pair(platform::FileOpsFactory& file_ops, const KeyPairOptions& options,
                                   const PasswordPrompt& new_password);

/// Reads the secret key file at `path`, asking for its password only when
/// it is protected.
Result<signing::SecretKey> open_secret_key(platform::FileOpsFactory& file_ops, const std::filesystem::path& path,
                                           const PasswordPrompt& password);

/// A signature file over `bytes` as minisign makes one for a file named
/// `file_name`: prehashed, with the time and the name as trusted comment.
Result<std::string> signature_file_for(std::string_view bytes, std::string_view file_name,
                                       const signing::SecretKey& key, std::chrono::system_clock::time_point now);

/// Signs the exact bytes of `file` into `<file>.minisig` beside it
/// (written durably, then renamed into place); answers that path. The file
/// itself is not changed.
Result<std::filesystem::path> sign_file(platform::FileOpsFactory& file_ops, const std::filesystem::path& file,
                                        const signing::SecretKey& key, std::chrono::system_clock::time_point now);

}  // namespace morvane::publish
