/*
 * Gathers what the commands share and derives callables from it. The HTTP clients are built first,
 * since their failure alone ends the build; a settings store that cannot be opened becomes a null
 * pointer instead.
 */
#include "launcher/commands/services.hpp"

#include <utility>

namespace morvane::commands {

Result<Services> Services::for_this_process(config::Program program, platform::FileOpsFactory& file_ops,
                                            Runtime& runtime) {
  auto clients = net::HttpClients::build();
  if (!clients) return std::unexpected(std::move(clients.error()));
  auto store = SettingsStore::open_default(file_ops);
  return Services{.endpoints = config::process_endpoints(program, file_ops),
                  .clients = std::move(*clients),
                  .settings = store ? std::make_shared<SettingsStore>(std::move(*store)) : nullptr,
                  .file_ops = file_ops,
                  .runtime = runtime};
}

updater::InstallFolder Services::install_folder() const {
  // The closure shares ownership of the store but holds file_ops by reference, so it may outlive
  // this object but not the factory.
  return [settings = settings, &file_ops = file_ops] { return updater::resolve_install_dir(settings.get(), file_ops); };
}

std::function<std::uint64_t()> Services::bandwidth_limit() const {
  return [settings = settings] { return settings ? bandwidth_limit_bytes_per_second(*settings) : 0; };
}

}  // namespace morvane::commands
