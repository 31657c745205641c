#pragma once
// The command router: calls are routed by exact, case-sensitive name, their
// arguments are taken from the call's JSON object by exact key, and every
// answer is a JSON value. A command's own failure answers with the
// LauncherError wire object; the router's own refusals (no such command, an
// argument missing or of the wrong type) answer with a plain JSON string,
// which is how the page tells the two apart.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/error.hpp"
#include "foundation/json.hpp"
#include "launcher/commands/context.hpp"

namespace morvane::commands {

/// The answer to one call: the command's result when ok, otherwise the
/// error (a LauncherError wire object, or the router's plain-text refusal).
struct CallAnswer {
  bool ok = false;
  Json value;
};

namespace detail {

/// Reads one argument of type T, or explains why it cannot.
template <class T>
struct ArgReader;

template <>
struct ArgReader<std::string> {
  static std::expected<std::string, std::string> read(const Json& value);
};
template <>
struct ArgReader<bool> {
  static std::expected<bool, std::string> read(const Json& value);
};
template <>
struct ArgReader<std::uint64_t> {
  static std::expected<std::uint64_t, std::string> read(const Json& value);
};
template <>
struct ArgReader<Json> {
  static std::expected<Json, std::string> read(const Json& value) { return value; }
};

std::string invalid_args(std::string_view command, std::string_view key, std::string_view why);

}  // namespace detail

class Router {
 public:
  using Handler = std::function<CallAnswer(const Json& args, CommandContext& context)>;

  /// Registers a command whose handler takes the named arguments, in order,
  /// after the context: add<std::string>("set_install_directory", {"path"},
  /// [](CommandContext&, std::string path) -> Result<Json> {...}). The
  /// handler runs only when every argument is present with its type.
  template <class... Args, class Fn>
  void add(std::string name, std::array<std::string_view, sizeof...(Args)> keys, Fn handler) {
    add_raw(name, [name, keys, handler = std::move(handler)](const Json& args, CommandContext& context) {
      return invoke<Args...>(name, keys, handler, args, context, std::index_sequence_for<Args...>{});
    });
  }

  /// Registers a command without arguments.
  template <class Fn>
  void add(std::string name, Fn handler) {
    add<>(std::move(name), std::array<std::string_view, 0>{}, std::move(handler));
  }

  /// Carries out one call on the caller's thread. `args` is the call's
  /// argument object (null counts as no arguments).
  CallAnswer call(std::string_view name, const Json& args, CommandContext& context) const;

  bool has(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }
  std::vector<std::string> names() const;

 private:
  void add_raw(const std::string& name, Handler handler);

  static CallAnswer answer(Result<Json> result) {
    if (result) return {true, std::move(*result)};
    return {false, result.error().to_wire()};
  }

  template <class... Args, class Fn, std::size_t... I>
  static CallAnswer invoke(const std::string& name, const std::array<std::string_view, sizeof...(Args)>& keys,
                           const Fn& handler, const Json& args, CommandContext& context,
                           std::index_sequence<I...>) {
    std::tuple<std::expected<Args, std::string>...> values{read_arg<Args>(args, keys[I])...};
    std::string refusal;
    [[maybe_unused]] auto check = [&](std::size_t index, const auto& value) {
      if (refusal.empty() && !value) refusal = detail::invalid_args(name, keys[index], value.error());
    };
    (check(I, std::get<I>(values)), ...);
    if (!refusal.empty()) return {false, Json(refusal)};
    return answer(handler(context, std::move(*std::get<I>(values))...));
  }

  template <class T>
  static std::expected<T, std::string> read_arg(const Json& args, std::string_view key) {
    if (args.is_object()) {
      auto found = args.find(std::string(key));
      if (found != args.end()) return detail::ArgReader<T>::read(*found);
    }
    return std::unexpected("missing required key " + std::string(key));
  }

  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace morvane::commands
