/*
 * Compares the bytes an update still has to download, plus a fixed margin, with the free space on
 * the install folder's volume.
 */
#include "engine/install/disk_space.hpp"

#include <algorithm>
#include <limits>

#include "engine/install/staging.hpp"

namespace morvane::updater {

std::uint64_t bytes_needed(std::uint64_t download_size, std::uint64_t already_staged) noexcept {
  // The clamp keeps the unsigned subtraction from wrapping: 1000 to download with 1500 staged
  // leaves 0, so only the margin is needed.
  const std::uint64_t remaining = download_size - std::min(download_size, already_staged);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return remaining > kMax - kDiskMargin ? kMax : remaining + kDiskMargin;
}

Result<void> check_disk_space(std::optional<std::uint64_t> available, std::uint64_t needed) {
  if (available && *available < needed) return std::unexpected(LauncherError::disk_space(needed, *available));
  return {};
}

Result<void> check_disk_space_for(platform::FileOps& files, const std::filesystem::path& install_dir,
                                  const UpdatePlan& plan, std::uint64_t already_staged) {
  std::optional<std::uint64_t> available;
  if (auto free = files.free_bytes(install_dir)) available = *free;
  // A failed query does not block the update; the space just stays unknown.
  if (!available) return {};
  return check_disk_space(available,
                          bytes_needed(plan.total_download_size, already_staged));
}

}  // namespace morvane::updater
