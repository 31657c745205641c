#include "publish/secret_text.hpp"

#include <sodium.h>

#include <utility>

namespace morvane::publish {

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}

SecretText::~SecretText() { wipe(); }

// The whole buffer, not only the current length: bytes of a longer earlier
// value may still sit behind the end.
void SecretText::wipe() noexcept {
  sodium_memzero(text_.data(), text_.capacity());
  text_.clear();
}

}  // namespace morvane::publish
