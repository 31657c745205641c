#pragma once
// The two guards of an install folder that an operation writes: the lock
// that keeps other launcher processes out while it runs, and the applying
// marker that tells, after it, whether the last installation finished.

#include <filesystem>
#include <string_view>

#include "foundation/error.hpp"
#include "platform/file_ops.hpp"

namespace morvane::updater {

/// Takes the install folder for one operation that writes it: an
/// exclusive lock on the state folder's lock file, held until the returned
/// lock is destroyed (or the process ends). Another process holding it is
/// busy at once; nothing waits. Reading (status, launch) needs no lock.
Result<platform::FileLock> lock_install_folder(platform::FileOps& ops, const std::filesystem::path& install_dir);

/// Writes the applying marker (content: the manifest id), creating the state
/// folder if needed, and flushes it and its name: it is on the device before
/// the first game file is touched. A marker already there (a run that
/// stopped half-way) is replaced by a rename, so the name is never absent
/// while the folder may be mixed.
Result<void> mark_applying(platform::FileOps& ops, const std::filesystem::path& install_dir,
                           std::string_view manifest_id);
/// Removes the marker and flushes its removal, so that a finished
/// installation stays finished through a power cut. A failure is logged
/// and otherwise ignored (the marker then stays, which is safe).
void clear_applying(platform::FileOps& ops, const std::filesystem::path& install_dir);
bool applying_marker_present(platform::FileOps& files, const std::filesystem::path& install_dir);

}  // namespace morvane::updater
