/*
 * Derives both folders from the platform's local data folder, logs_dir() by way of app_data_dir(),
 * so a missing base makes both absent.
 */
#include "launcher/app_paths.hpp"

#include "foundation/product.hpp"
#include "platform/platform.hpp"

namespace morvane {

std::optional<std::filesystem::path> app_data_dir() {
  auto base = platform::local_data_dir();
  if (!base) return std::nullopt;
  return *base / product::kAppIdentifier;
}

std::optional<std::filesystem::path> logs_dir() {
  auto app = app_data_dir();
  if (!app) return std::nullopt;
  return *app / "logs";
}

}  // namespace morvane
