/*
 * Logs the name and version first, then the report built from the endpoints the caller passes in.
 */
#include "core/startup.hpp"

#include "core/config.hpp"
#include "core/log.hpp"
#include "core/product.hpp"

namespace morvane {

void log_startup_report(const config::EndpointConfig& endpoints) {
  log::info(log::target::kRoot, "{} v{} starting", product::kName, product::kVersion);
  log::info(log::target::kRoot, "{}", config::endpoint_report(endpoints));
}

}  // namespace morvane
