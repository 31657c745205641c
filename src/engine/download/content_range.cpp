/*
 * Parses the header strictly from the left, ignoring whatever follows the first dash: neither the
 * end position nor the total is checked.
 */
#include "engine/download/content_range.hpp"

#include <charconv>

namespace morvane::updater {

namespace {

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::uint64_t> content_range_start(std::string_view value) noexcept {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c != '\t' && (byte < 0x20 || byte > 0x7e)) return std::nullopt;
  }
  value = trim(value);
  constexpr std::string_view kUnit = "bytes";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  // Without a dash, find returns npos and substr keeps the whole rest.
  std::string_view number = trim(value.substr(0, value.find('-')));
  // from_chars does not accept a plus sign; only one is dropped, so "++5" is refused.
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::uint64_t start = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), start);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return start;
}

}  // namespace morvane::updater
