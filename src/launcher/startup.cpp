#include "launcher/startup.hpp"

#include "foundation/log.hpp"
#include "foundation/product.hpp"
#include "launcher/config.hpp"

namespace morvane {

void log_startup_report(const config::EndpointConfig& endpoints) {
  log::info(log::target::kRoot, "{} v{} starting", product::kName, product::kVersion);
  log::info(log::target::kRoot, "{}", config::endpoint_report(endpoints));
  // Whether releases must be signed decides what a server can make the
  // launcher install: worth one line in every log.
  if (!endpoints.release_keys.empty()) {
    log::info(log::target::kRoot, "release signatures required: {} trusted key(s)", endpoints.release_keys.size());
  }
}

}  // namespace morvane
