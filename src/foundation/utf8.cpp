/*
 * Checks, repairs and trims UTF-8 text. All three public functions rest on the same strict
 * decode(), so they agree on what counts as well-formed, and a length of 0 from it means a bad
 * sequence at that position. Each then picks its own answer: is_valid_utf8() fails,
 * to_valid_utf8() substitutes, and trim_unicode_whitespace() stops trimming there.
 */
#include "foundation/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace morvane::util {

namespace {

// Decodes one code point at text[i]; returns its length or 0 when the
// bytes there are not well-formed UTF-8.
std::size_t decode(std::string_view text, std::size_t i, char32_t& out) noexcept {
  // Where char is signed, bytes from 0x80 up are negative; the cast gives the range tests and
  // masks their plain 0 to 255 values.
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  std::size_t length;
  char32_t cp;
  char32_t min;
  if (lead < 0x80) {
    out = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    // `min` is the smallest code point that needs this length, kept to refuse overlong forms: C0
    // AF would decode to 0x2F, which is below 0x80.
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return length;
}

bool is_white_space(char32_t cp) noexcept {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

std::string to_valid_utf8(std::string text) {
  if (is_valid_utf8(text)) return text;
  std::string valid;
  valid.reserve(text.size() + 16);
  char32_t cp;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = decode(text, i, cp); n != 0) {
      valid.append(text, i, n);
      i += n;
    } else {
      valid += "\xEF\xBF\xBD";
      // Moves on by a single byte, so decoding resumes at the next possible start: E2 82 41
      // becomes two U+FFFD and then "A", which is not swallowed.
      ++i;
    }
  }
  return valid;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  char32_t cp;
  while (i < bytes.size()) {
    // Fast path over ASCII runs, eight bytes at a time: every text of a
    // large document passes here.
    if (std::uint64_t word; bytes.size() - i >= sizeof word) {
      // memcpy reads the word at any alignment, and the mask tests the top bit of each byte, so
      // byte order does not matter.
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        i += sizeof word;
        continue;
      }
    }
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = decode(bytes, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
  std::size_t begin = 0;
  char32_t cp;
  while (begin < text.size()) {
    std::size_t n = decode(text, begin, cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t n = decode(text, start, cp);
    // The code point must fill the whole tail. For "a", 20, 80 the step back lands on the space,
    // which decodes to one byte where the tail has two, so nothing is cut.
    if (n != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace morvane::util
