#pragma once
// The publisher keys this launcher trusts, and the check of a detached
// signature against them.

#include <string>
#include <string_view>
#include <vector>

#include "engine/signing/minisign.hpp"
#include "foundation/error.hpp"

namespace morvane::signing {

class TrustedKeys {
 public:
  /// From configured key texts (see parse_public_key). A text that is not a
  /// key is logged and trusts nothing, but still makes signatures required:
  /// a typing mistake must not switch the checks off.
  static TrustedKeys from_texts(const std::vector<std::string>& texts);

  /// True when at least one key is configured: documents must be signed.
  bool required() const noexcept { return required_; }

  /// Checks the text of a signature file over `document`. The error is
  /// other, its text saying which check failed.
  Result<void> check(std::string_view document, std::string_view signature_text) const;

 private:
  std::vector<PublicKey> keys_;
  bool required_ = false;
};

}  // namespace morvane::signing
