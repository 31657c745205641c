#include "engine/signing/trusted_keys.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/log.hpp"

namespace morvane::signing {

TrustedKeys TrustedKeys::from_texts(const std::vector<std::string>& texts) {
  TrustedKeys trusted;
  trusted.required_ = !texts.empty();
  for (const auto& text : texts) {
    auto key = parse_public_key(text);
    if (!key) {
      log::warn(log::target::kSigning, "ignoring a release key that cannot be read: {}", key.error().detail());
      continue;
    }
    trusted.keys_.push_back(*key);
  }
  return trusted;
}

Result<void> TrustedKeys::check(std::string_view document, std::string_view signature_text) const {
  auto signature = parse_signature(signature_text);
  if (!signature) {
    return std::unexpected(LauncherError::other("the signature is malformed: " + signature.error().detail()));
  }
  // A key ID is eight random bytes chosen by whoever made the key: two
  // trusted keys may share one, and each of them is tried.
  bool known = false;
  for (const PublicKey& key : keys_) {
    if (key.id != signature->key_id) continue;
    known = true;
    if (verify(*signature, document, key)) return {};
  }
  if (!known) {
    return std::unexpected(LauncherError::other(
        fmt::format("signed by key {}, which this launcher does not trust", key_id_text(signature->key_id))));
  }
  return std::unexpected(LauncherError::other("the signature does not match the document"));
}

}  // namespace morvane::signing
