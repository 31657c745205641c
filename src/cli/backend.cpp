#include "cli/backend.hpp"

#include "launcher/commands/all_commands.hpp"

namespace morvane::cli {

namespace {

class DropEvents final : public EventSink {
 public:
  void emit(std::string_view, Json) noexcept override {}
};

}  // namespace

Backend& backend() {
  static Backend* instance = [] {
    auto* created = new Backend();
    commands::register_all_commands(created->router, created->services);
    return created;
  }();
  return *instance;
}

commands::CallAnswer call_command(std::string_view name, const Json& args, EventSink& events,
                                  std::function<void(int)> request_exit) {
  Backend& shared = backend();
  commands::CommandContext context{shared.state, events, std::move(request_exit)};
  return shared.router.call(name, args, context);
}

EventSink& no_events() {
  static auto* sink = new DropEvents();
  return *sink;
}

}  // namespace morvane::cli
