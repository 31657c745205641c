#include "foundation/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

namespace morvane::util {

namespace {

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii(std::string_view text) noexcept {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string lowercase(std::string_view utf8) {
  std::string lowered;
  append_lowercase(utf8, lowered);
  return lowered;
}

void append_lowercase(std::string_view utf8, std::string& out) {
  if (is_ascii(utf8)) {
    const std::size_t start = out.size();
    out.append(utf8);
    for (std::size_t i = start; i < out.size(); ++i) out[i] = ascii_lower(out[i]);
    return;
  }
  if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("text too long to lower-case");
  }
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // "" names the root locale; a null locale would pick up the process's
  // default locale and with it, for example, Turkish dotless-i rules.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())), sink, nullptr,
                            status);
  if (U_FAILURE(status)) {
    // Ill-formed input is copied through, not reported, so the only
    // failure left is running out of memory.
    throw std::bad_alloc();
  }
}

bool is_ascii_lowercase(std::string_view text) noexcept {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

void ascii_lowercase_in_place(std::string& text) noexcept {
  for (char& c : text) c = ascii_lower(c);
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace morvane::util
