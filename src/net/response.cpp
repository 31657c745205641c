#include "net/response.hpp"

#include "foundation/unicode.hpp"

namespace morvane::net {

namespace {

std::string_view trim(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    if (util::equals_ignore_ascii_case(it->first, name)) return it->second;
  }
  return std::nullopt;
}

bool take_header_line(Response& response, std::string_view line) {
  if (line.size() >= 5 && util::equals_ignore_ascii_case(line.substr(0, 5), "http/")) {
    response.fields.clear();
    return false;
  }
  // Only the line end goes first: a control character left inside a value
  // is for the reader of that field to judge.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (trim(line, " \t").empty()) return true;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  response.fields.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1), " \t"));
  return false;
}

}  // namespace morvane::net
