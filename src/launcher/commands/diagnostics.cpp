/*
 * Lets the page open the logs folder. The handler asks logs_dir() anew on each call and passes an
 * absent folder on, leaving that case to diagnostics::open_logs_directory().
 */
#include "launcher/commands/diagnostics.hpp"

#include "launcher/app_paths.hpp"
#include "launcher/diagnostics.hpp"

namespace morvane::commands {

void register_diagnostics_commands(Router& router, platform::FileOpsFactory& file_ops) {
  router.add("open_logs_directory", [&file_ops](CommandContext&) -> Result<Json> {
    auto shown = diagnostics::open_logs_directory(file_ops, logs_dir());
    if (!shown) return std::unexpected(std::move(shown.error()));
    return Json(nullptr);
  });
}

}  // namespace morvane::commands
