#pragma once
// What a request's owner sees of an answer: its status and header fields.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::net {

struct Response {
  /// The final (non-1xx) status; 0 until the answer's headers are complete.
  long status = 0;
  /// Fields in the order received: the name as sent, the value without
  /// surrounding blanks.
  std::vector<std::pair<std::string, std::string>> fields;

  /// The value of the last field called `name`, in any letter case.
  std::optional<std::string_view> header(std::string_view name) const;
};

/// Takes one header line as the transport hands it over: a status line
/// starts a new header block (after an interim 1xx answer) and forgets the
/// fields so far, a field line is added, and the blank line ending a block
/// returns true. The status itself is the caller's to set.
bool take_header_line(Response& response, std::string_view line);

}  // namespace morvane::net
