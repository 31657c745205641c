#pragma once
// Recording an installation: the installed state of a release whose files
// are in place, written into the install folder.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "engine/install/installed_state.hpp"
#include "engine/release/manifest.hpp"
#include "foundation/error.hpp"
#include "platform/file_ops.hpp"

namespace morvane::updater {

/// Records `manifest` as installed, with the highest accepted sequences of
/// signed release pointers: one metadata read per file,
/// written atomically (temporary file flushed to the device, then renamed
/// over installed.json); the legacy record is removed afterwards.
/// Blocking: run it on the blocking pool.
/// Every file operation goes through `ops`, confined to the install folder.
Result<void> record_state(platform::FileOps& ops, const std::filesystem::path& install_dir,
                          const GameManifest& manifest, const ReleaseSequences& release_sequences = {});

}  // namespace morvane::updater
