/*
 * Looks up commands by name and turns what can go wrong into an answer the page can show. call()
 * refuses an unknown name first, then arguments of the wrong shape, and only then runs the
 * handler, whose standard exceptions become a failed answer as well. The ArgReader specialisations
 * convert single JSON values strictly, without coercion, and report a mismatch as text that
 * invalid_args() can complete with the key and the command.
 */
#include "launcher/commands/router.hpp"

#include <stdexcept>

namespace morvane::commands {

namespace detail {

namespace {
// Names the type together with the value, such as integer `5` or string "abc"; a string needs no
// backquotes because dump() already puts it in quotes. Null, arrays and objects give just their
// type name, which keeps large values out of the message.
std::string type_of(const Json& value) {
  if (value.is_number_unsigned() || value.is_number_integer()) return "integer `" + value.dump() + "`";
  if (value.is_number_float()) return "floating point `" + value.dump() + "`";
  if (value.is_string()) return "string " + value.dump();
  if (value.is_boolean()) return "boolean `" + value.dump() + "`";
  return std::string(value.type_name());
}
}  // namespace

std::expected<std::string, std::string> ArgReader<std::string>::read(const Json& value) {
  if (!value.is_string()) return std::unexpected("invalid type: " + type_of(value) + ", expected a string");
  return value.get<std::string>();
}

std::expected<bool, std::string> ArgReader<bool>::read(const Json& value) {
  if (!value.is_boolean()) return std::unexpected("invalid type: " + type_of(value) + ", expected a boolean");
  return value.get<bool>();
}

// The unsigned test must come first: 2^63 or more read as int64_t would turn negative and be
// refused. -1 fails both tests, and 3.0 is refused as floating point.
std::expected<std::uint64_t, std::string> ArgReader<std::uint64_t>::read(const Json& value) {
  // Parsed text gives non-negative integers as unsigned; values built in
  // code may carry them as signed.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    return value.get<std::uint64_t>();
  }
  return std::unexpected("invalid type: " + type_of(value) + ", expected an unsigned integer");
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

}  // namespace detail

// emplace() leaves the first handler in place when the name is taken, so without the throw a
// second registration would be dropped silently.
void Router::add_raw(const std::string& name, Handler handler) {
  if (!handlers_.emplace(name, std::move(handler)).second) {
    throw std::logic_error("command registered twice: " + name);
  }
}

CallAnswer Router::call(std::string_view name, const Json& args, CommandContext& context) const {
  auto found = handlers_.find(name);
  if (found == handlers_.end()) return {false, Json("command " + std::string(name) + " not found")};
  // Null stands for a call without arguments. Arrays and bare values stop here, so a handler sees
  // either null or an object.
  if (!args.is_null() && !args.is_object()) {
    return {false, Json("invalid args for command `" + std::string(name) + "`: expected an object")};
  }
  try {
    return found->second(args, context);
  } catch (const std::exception& error) {
    // A library that throws is a fault of that command, not of the caller;
    // it must not take the process down.
    return {false, LauncherError::other("command " + std::string(name) + " failed: " + error.what()).to_wire()};
  }
}

std::vector<std::string> Router::names() const {
  std::vector<std::string> names;
  for (const auto& [name, handler] : handlers_) names.push_back(name);
  return names;
}

}  // namespace morvane::commands
