/*
 * Removes an executable's leftover new, old and set-aside files, ignoring failures, on the
 * caller's thread or a background one.
 */
#include "core/selfupdate/cleanup.hpp"

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/selfupdate/files.hpp"
#include "platform/platform.hpp"

namespace morvane::selfupdate {

namespace fs = std::filesystem;

void clean_up_leftovers(const fs::path& executable, const CleanupOptions& options) {
  (void)platform::remove_file(new_file_for(executable));

  const fs::path old_file = old_file_for(executable);
  // Sleeps only between attempts, so three attempts pause at most twice; absent metadata ends the
  // loop early.
  for (int attempt = 1; attempt <= options.old_file_attempts; ++attempt) {
    if (!platform::link_metadata(old_file)) break;
    if (platform::remove_file(old_file)) break;
    if (attempt < options.old_file_attempts) std::this_thread::sleep_for(options.retry_pause);
  }

  const std::string prefix = executable.filename().string() + ".old-";
  std::error_code error;
  // Paths are gathered first so that no deletion changes the directory during iteration.
  std::vector<fs::path> aside;
  for (fs::directory_iterator it(executable.parent_path(), error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(prefix)) aside.push_back(it->path());
  }
  for (const fs::path& path : aside) (void)platform::remove_file(path);
}

// The lambda takes no stop token, so destroying the returned thread waits out any remaining
// retries.
std::jthread start_leftover_cleanup(fs::path executable) {
  return std::jthread([executable = std::move(executable)] { clean_up_leftovers(executable); });
}

}  // namespace morvane::selfupdate
