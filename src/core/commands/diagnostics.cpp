/*
 * Registers the command that opens the logs directory; it answers JSON null on success and hands
 * the opener's error back otherwise.
 */
#include "core/commands/diagnostics.hpp"

#include "core/app_paths.hpp"
#include "core/diagnostics.hpp"

namespace morvane::commands {

void register_diagnostics_commands(Router& router) {
  router.add("open_logs_directory", [](CommandContext&) -> Result<Json> {
    auto shown = diagnostics::open_logs_directory(logs_dir());
    if (!shown) return std::unexpected(std::move(shown.error()));
    return Json(nullptr);
  });
}

}  // namespace morvane::commands
