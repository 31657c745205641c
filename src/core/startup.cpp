#include "core/startup.hpp"

#include "core/config.hpp"
#include "core/log.hpp"
#include "core/product.hpp"

namespace morvane {

void log_startup_report() {
  log::info(product::kLogTargetRoot, "{} v{} starting", product::kName, product::kVersion);
  log::info(product::kLogTargetRoot, "{}", config::endpoint_report(config::endpoints()));
}

}  // namespace morvane
