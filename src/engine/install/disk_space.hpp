#pragma once
// Whether the volume of the install folder can take an update's downloads.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "engine/plan/plan.hpp"
#include "foundation/error.hpp"
#include "platform/file_ops.hpp"

namespace morvane::updater {

/// Kept free beyond the downloads themselves: installing writes small files
/// (the installed state, the journal's folders) and the game needs room to
/// run.
inline constexpr std::uint64_t kDiskMargin = 209'715'200;

/// Bytes an update still needs: what remains to download (the plan's size
/// less what the staging folder already holds of it, see
/// bytes_already_staged) plus kDiskMargin. Saturates instead of wrapping.
std::uint64_t bytes_needed(std::uint64_t download_size, std::uint64_t already_staged) noexcept;

/// disk-space (both figures in whole megabytes) when `available` is known
/// and below `needed`; an exact fit passes, and so does an unknown amount.
Result<void> check_disk_space(std::optional<std::uint64_t> available, std::uint64_t needed);

/// The check for `plan` against the free space the current user has on the
/// volume of `install_dir`, counting `already_staged` bytes of it as there
/// (see bytes_already_staged). Blocking.
Result<void> check_disk_space_for(platform::FileOps& files, const std::filesystem::path& install_dir,
                                  const UpdatePlan& plan, std::uint64_t already_staged);

}  // namespace morvane::updater
