#pragma once
// Letter-case helpers for the two kinds of text the launcher compares
// without regard to case: manifest paths (full Unicode lower-case mapping,
// so that two names a case-insensitive file system would store in one
// place are recognised as the same) and digest texts (ASCII only).

#include <string>
#include <string_view>

namespace morvane::util {

/// The full Unicode lower-case mapping of a UTF-8 text in the root locale
/// (no language-specific rules), context-sensitive where Unicode says so
/// (a capital sigma at the end of a word becomes a final sigma). The
/// result may be longer or shorter than the input ("İ" becomes "i" and a
/// combining dot above). Ill-formed UTF-8 sequences are copied unchanged.
///
/// Pure ASCII text is folded without calling ICU, which gives the same
/// result: the mapping takes A-Z to a-z and leaves every other ASCII
/// character alone.
///
/// Texts of 2 GiB or more are beyond the mapping library's limit and throw
/// std::length_error; documents are capped far below that.
std::string lowercase(std::string_view utf8);

/// Appends lowercase(utf8) to `out`, which lets many texts share one buffer.
void append_lowercase(std::string_view utf8, std::string& out);

/// True when `text` is already its own lowercase() form and holds only
/// ASCII, so callers may use it as a key without making a copy.
bool is_ascii_lowercase(std::string_view text) noexcept;

/// Turns A-Z into a-z and leaves every other byte alone: for hexadecimal
/// digests and other ASCII-only texts.
void ascii_lowercase_in_place(std::string& text) noexcept;

/// Byte-wise equality where A-Z equal a-z; any other byte must match
/// exactly. For hexadecimal digest texts, which documents may write in
/// either case.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept;

}  // namespace morvane::util
