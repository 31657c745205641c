#pragma once
// The bridge's wire form, shared by the window and `morvane bridge`:
//   request  {"id": 7, "cmd": "update_game", "args": {...}}
//   answer   {"id": 7, "ok": true, "value": ...} or {"id": 7, "ok": false, "error": ...}
//   event    {"event": "launcher://progress", "payload": {...}}
// The id is echoed back as sent (a number or a string), so a caller may
// have many calls in flight and match answers in any order.

#include <expected>
#include <string>
#include <string_view>

#include "foundation/json.hpp"
#include "launcher/commands/router.hpp"

namespace morvane::bridge {

struct Request {
  Json id;
  std::string cmd;
  Json args;  ///< an object, or null for no arguments
};

/// Why a request text cannot be carried out; `id` is null when the text
/// gave none that can be answered.
struct RequestError {
  Json id;
  std::string why;
};

std::expected<Request, RequestError> parse_request(std::string_view text);

Json answer_object(const Json& id, const commands::CallAnswer& answer);
Json event_object(std::string_view name, const Json& payload);

}  // namespace morvane::bridge
