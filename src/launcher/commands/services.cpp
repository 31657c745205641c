#include "launcher/commands/services.hpp"

#include <cstdlib>
#include <utility>

#include "platform/platform.hpp"

namespace morvane::commands {

Services Services::for_this_process(config::Program program) {
  auto clients = net::HttpClients::build();
  if (!clients) {
    platform::write_stderr_line(clients.error().message());
    std::abort();
  }
  auto store = SettingsStore::open_default();
  return {config::process_endpoints(program), std::move(*clients),
          store ? std::make_shared<SettingsStore>(std::move(*store)) : nullptr};
}

updater::InstallFolder Services::install_folder() const {
  return [settings = settings] { return updater::resolve_install_dir(settings.get()); };
}

std::function<std::uint64_t()> Services::bandwidth_limit() const {
  return [settings = settings] { return settings ? bandwidth_limit_bytes_per_second(*settings) : 0; };
}

}  // namespace morvane::commands
