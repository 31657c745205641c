/*
 * Builds the command line's back end and runs single commands against it, each with a context made
 * for that call.
 */
#include "cli/backend.hpp"

#include <utility>

#include "launcher/commands/all_commands.hpp"

namespace morvane::cli {

Backend::Backend(commands::Services made) : services(std::move(made)) {
  // Registers with the member, not the parameter, which has been moved from by now. Services and
  // router are both constructed before this body runs.
  commands::register_all_commands(router, services);
}

Result<Backend*> make_backend(platform::FileOpsFactory& file_ops, Runtime& runtime) {
  auto services = commands::Services::for_this_process(config::Program::CommandLine, file_ops, runtime);
  if (!services) return std::unexpected(std::move(services.error()));
  return new Backend(std::move(*services));
}

commands::CallAnswer call_command(Backend& backend, std::string_view name, const Json& args, EventSink& events,
                                  std::function<void(int)> request_exit) {
  // The context lives only for this call, on the caller's stack.
  commands::CommandContext context{backend.state, events, std::move(request_exit)};
  return backend.router.call(name, args, context);
}

}  // namespace morvane::cli
