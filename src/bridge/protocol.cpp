/*
 * Checks request text and builds the JSON objects for answers and events. Parsing yields either a
 * complete Request or a RequestError, without throwing on malformed JSON; answers reuse the id
 * that parsing copied out.
 */
#include "bridge/protocol.hpp"

namespace morvane::bridge {

std::expected<Request, RequestError> parse_request(std::string_view text) {
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return std::unexpected(RequestError{nullptr, "a request is one JSON object on one line"});
  }
  // The id is settled before the other members, so that later refusals can carry it. A fractional
  // id such as 7.5 is refused like a missing one.
  auto id = parsed.find("id");
  if (id == parsed.end() || !(id->is_number_integer() || id->is_string())) {
    return std::unexpected(RequestError{nullptr, "a request needs an `id` (an integer or a string)"});
  }
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) {
    return std::unexpected(RequestError{*id, "a request needs a `cmd` string"});
  }
  Json args = nullptr;
  // Absent and null args both end up as null; an array or a string is refused.
  if (auto found = parsed.find("args"); found != parsed.end()) {
    if (!found->is_object() && !found->is_null()) {
      return std::unexpected(RequestError{*id, "`args` must be an object"});
    }
    args = std::move(*found);
  }
  return Request{*id, cmd->get<std::string>(), std::move(args)};
}

Json answer_object(const Json& id, const commands::CallAnswer& answer) {
  Json object = Json::object();
  object["id"] = id;
  object["ok"] = answer.ok;
  // Exactly one of the two keys is present, chosen by ok.
  object[answer.ok ? "value" : "error"] = answer.value;
  return object;
}

Json event_object(std::string_view name, const Json& payload) {
  Json object = Json::object();
  object["event"] = name;
  object["payload"] = payload;
  return object;
}

}  // namespace morvane::bridge
