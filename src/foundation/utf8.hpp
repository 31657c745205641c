#pragma once

#include <string>
#include <string_view>

namespace morvane::util {

/// True when the bytes are well-formed UTF-8 (no overlong forms, no
/// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

/// `text` with every ill-formed byte sequence replaced by U+FFFD (each
/// byte that starts no well-formed sequence becomes one); valid text is
/// returned as it is.
std::string to_valid_utf8(std::string text);

/// Removes Unicode white space (White_Space property) at both ends of a
/// UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

}  // namespace morvane::util
