#pragma once
// The files a self-update keeps beside the running executable. Each name is
// the executable's full path with a suffix, so they always share its
// folder (and its volume, which a rename needs).

#include <cstdint>
#include <filesystem>
#include <string>

namespace morvane::selfupdate {

/// The download in progress.
inline std::filesystem::path new_file_for(const std::filesystem::path& executable) {
  return executable.string() + ".new";
}

/// The previous executable after a swap, until the next start removes it.
inline std::filesystem::path old_file_for(const std::filesystem::path& executable) {
  return executable.string() + ".old";
}

/// Where an old file that could not be deleted is moved out of the way;
/// `unix_ms` (the current time in milliseconds) keeps the names apart.
inline std::filesystem::path aside_file_for(const std::filesystem::path& executable, std::uint64_t unix_ms) {
  return executable.string() + ".old-" + std::to_string(unix_ms);
}

}  // namespace morvane::selfupdate
