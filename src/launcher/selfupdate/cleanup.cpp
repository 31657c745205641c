/*
 * Sweeps away the files that install.cpp's swap and download can leave, using the names built in
 * files.hpp. The fixed names go first and the timestamped ones last, found by listing the folder.
 */
#include "launcher/selfupdate/cleanup.hpp"

#include <memory>
#include <string>
#include <thread>

#include "launcher/selfupdate/files.hpp"
#include "platform/path_text.hpp"

namespace morvane::selfupdate {

namespace fs = std::filesystem;

void clean_up_leftovers(const fs::path& executable, platform::FileOpsFactory& file_ops, const CleanupOptions& options) {
  const fs::path folder = executable.parent_path();
  const auto confined = file_ops.confined_to(folder);
  platform::FileOps& files = *confined;

  (void)files.remove_file(new_file_for(executable));

  const fs::path old_file = old_file_for(executable);
  // With the default options this makes 40 attempts with 39 pauses of 500 ms between them, so it
  // can sleep for 19.5 seconds. A missing file ends the loop at once.
  for (int attempt = 1; attempt <= options.old_file_attempts; ++attempt) {
    if (!files.link_metadata(old_file)) break;
    if (files.remove_file(old_file)) break;
    if (attempt < options.old_file_attempts) std::this_thread::sleep_for(options.retry_pause);
  }

  // The trailing dash matters: for "app" the prefix "app.old-" matches "app.old-1700" but not
  // "app.old", which the loop above handled.
  const std::string prefix = platform::path_to_utf8(executable.filename()) + ".old-";
  auto entries = files.list_folder(folder);
  if (!entries) return;
  for (const platform::FolderEntry& entry : *entries) {
    if (entry.name.starts_with(prefix)) (void)files.remove_file(folder / platform::path_from_utf8(entry.name));
  }
}

std::jthread start_leftover_cleanup(fs::path executable, platform::FileOpsFactory& file_ops) {
  // The lambda takes no stop token, so the stop request made on destruction does not shorten the
  // retries.
  return std::jthread([executable = std::move(executable), &file_ops] { clean_up_leftovers(executable, file_ops); });
}

}  // namespace morvane::selfupdate
