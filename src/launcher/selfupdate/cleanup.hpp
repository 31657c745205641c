#pragma once
// Removing what an earlier self-update left beside the executable: the
// download in progress, the previous executable and any previous
// executables that had to be moved aside.

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/file_ops.hpp"

namespace morvane::selfupdate {

struct CleanupOptions {
  /// Deletion attempts for the old file, which the previous launcher
  /// process may still hold while it exits.
  int old_file_attempts = 40;
  std::chrono::milliseconds retry_pause{500};
};

/// Deletes the new file, then the old file (retrying as the options say),
/// then every file in the executable's folder whose name begins with the
/// executable's file name followed by ".old-" (case-sensitive). Touches
/// nothing else; every failure is ignored. Blocks for the retries.
/// Every file operation comes from `file_ops`, confined to the executable's
/// folder.
void clean_up_leftovers(const std::filesystem::path& executable, platform::FileOpsFactory& file_ops,
                        const CleanupOptions& options = {});

/// Runs clean_up_leftovers on a new thread and returns at once. The thread
/// is joined when the returned object is destroyed: a process that ends
/// sooner than the clean-up (a hand-over with nothing else to do) must keep
/// it alive to the end, or the clean-up dies with it half done.
/// `file_ops` must outlive the thread.
[[nodiscard]] std::jthread start_leftover_cleanup(std::filesystem::path executable, platform::FileOpsFactory& file_ops);

}  // namespace morvane::selfupdate
