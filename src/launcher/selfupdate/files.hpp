#pragma once
// The files a self-update keeps beside the running executable. Each name is
// the executable's full path with a suffix, so they always share its
// folder (and its volume, which a rename needs). The suffixes are ASCII,
// added to the path itself: no name passes through text.

#include <cstdint>
#include <filesystem>
#include <string>

namespace morvane::selfupdate {

/// The download in progress.
inline std::filesystem::path new_file_for(const std::filesystem::path& executable) {
  std::filesystem::path file = executable;
  file += ".new";
  return file;
}

/// The previous executable after a swap, until the next start removes it.
inline std::filesystem::path old_file_for(const std::filesystem::path& executable) {
  std::filesystem::path file = executable;
  file += ".old";
  return file;
}

/// Where an old file that could not be deleted is moved out of the way;
/// `unix_ms` (the current time in milliseconds) keeps the names apart.
inline std::filesystem::path aside_file_for(const std::filesystem::path& executable, std::uint64_t unix_ms) {
  std::filesystem::path file = executable;
  file += ".old-" + std::to_string(unix_ms);
  return file;
}

}  // namespace morvane::selfupdate
