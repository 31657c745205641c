#pragma once
// Text that must not outlive its use in memory: a password, or the bytes of
// a secret key file.

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane::publish {

/// Owns its bytes and wipes them when destroyed. Not copyable, so that no
/// unwiped copy is left behind; a move hands the bytes over.
class SecretText {
 public:
  SecretText() = default;
  /// Takes over `text`'s buffer (a long string's bytes are not copied).
  explicit SecretText(std::string&& text) noexcept : text_(std::move(text)) {}
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();

  std::string_view view() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }

  /// For filling in place. Growing past the reserved capacity moves the
  /// bytes and leaves the old buffer unwiped: reserve first.
  std::string& text() noexcept { return text_; }

 private:
  void wipe() noexcept;

  std::string text_;
};

}  // namespace morvane::publish
