/*
 * Streams bytes through an OpenSSL digest context and writes the result as hexadecimal text.
 * Failures at any step are kept in one flag, so callers can feed all their data and check once at
 * the end.
 */
#include "foundation/sha256.hpp"

#include <openssl/evp.h>

#include <array>

namespace morvane::util {

namespace {

/// The implementation is looked up once for the whole process rather than
/// on every file.
const EVP_MD* sha256_implementation() {
  // Initialised once even when threads race to it, and kept until the process ends. A failed
  // lookup is kept too, and leaves every digest not ok.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* context) const noexcept { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) { reset(); }

Sha256::~Sha256() = default;

void Sha256::reset() {
  const EVP_MD* md = sha256_implementation();
  // A moved-from object has no context, so resetting it leaves it not ok.
  ok_ = context_ && md != nullptr && EVP_DigestInit_ex(context_.get(), md, nullptr) == 1;
}

void Sha256::update(std::string_view bytes) {
  if (ok_) ok_ = EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1;
}

std::string Sha256::hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned length = 0;
  // Finalising closes the digest; call reset() before using the object for other data.
  if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != 32) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(2 * length, '\0');
  for (unsigned i = 0; i < length; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
  return text;
}

}  // namespace morvane::util
