#pragma once
// One JSON type for the whole back end. Insertion order is kept because
// several outputs (events, results, the error wire form, installed.json)
// fix the order of their members.

#include <nlohmann/json.hpp>

#include <string>

namespace morvane {
using Json = nlohmann::ordered_json;

/// The text of `value` for output. Outside text is quoted as it came, so a
/// string may hold bytes that are not UTF-8: they are written as U+FFFD
/// instead of making the whole output fail.
inline std::string to_text(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}
}  // namespace morvane
