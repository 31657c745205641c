#pragma once
// An incremental SHA-256 on OpenSSL, shared by everything that digests
// bytes as they stream past: file hashing, downloads, the launcher's own
// update.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

struct evp_md_ctx_st;

namespace morvane::util {

/// Movable, so that a digest in progress can travel between threads with
/// the file it describes.
class Sha256 {
 public:
  Sha256();
  /// A digest moved from takes no more bytes and has no value.
  Sha256(Sha256&& other) noexcept : context_(std::move(other.context_)), ok_(std::exchange(other.ok_, false)) {}
  Sha256& operator=(Sha256&& other) noexcept {
    context_ = std::move(other.context_);
    ok_ = std::exchange(other.ok_, false);
    return *this;
  }
  ~Sha256();

  /// Starts over, forgetting every byte seen so far.
  void reset();
  void update(std::string_view bytes);
  /// False once the library has failed; hex() then answers empty text.
  bool ok() const noexcept { return ok_; }
  /// Lower-case hexadecimal digest of everything seen; empty when the
  /// library failed, which then matches no expected digest.
  std::string hex();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const noexcept;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
  bool ok_ = false;
};

namespace detail {
inline constexpr std::array<bool, 256> kHexDigits = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("0123456789abcdefABCDEF")) table[c] = true;
  return table;
}();
}  // namespace detail

/// True for a SHA-256 digest written out: 64 hexadecimal digits of either
/// letter case. Inline, as a manifest asks it once for every listed file.
inline bool is_hex_digest(std::string_view text) noexcept {
  if (text.size() != 64) return false;
  // No early exit: digits and letters of a digest come at random, so a
  // branch per character would be mispredicted again and again.
  bool all = true;
  for (char c : text) all &= detail::kHexDigits[static_cast<unsigned char>(c)];
  return all;
}

}  // namespace morvane::util
