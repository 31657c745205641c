#include "engine/install/installed_state_recorder.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/install/install_layout.hpp"
#include "engine/install/installed_state.hpp"
#include "engine/install/installed_state_writer.hpp"
#include "engine/plan/verifier.hpp"
#include "foundation/log.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"

namespace morvane::updater {

namespace {

LauncherError vanished(std::string_view manifest_path, const std::error_code& error) {
  return LauncherError::install_failed(
      fmt::format("{} vanished after install: {}", manifest_path, describe_error(error)));
}

}  // namespace

Result<void> record_state(platform::FileOps& ops, const std::filesystem::path& install_dir,
                          const GameManifest& manifest, const ReleaseSequences& release_sequences) {
  const InstallLayout layout(install_dir);
  // The records view the manifest's paths and digests: a release of many
  // files would otherwise hold a second copy of each beside its text.
  std::vector<FileRecordText> records;
  records.reserve(manifest.files.size());
  for (const auto& file : manifest.files) {
    auto relative = safe_relative_path(file.path);
    if (!relative) return std::unexpected(std::move(relative.error()));
    auto metadata = ops.lookup_metadata(install_dir / *relative);
    if (!metadata) return std::unexpected(vanished(file.path, metadata.error()));
    records.push_back({.path = file.path, .size = metadata->size, .sha256 = file.sha256, .mtime = metadata->mtime_ns});
  }
  sort_by_path(records, [](const FileRecordText& record) { return record.path; });

  InstalledState state;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  state.installed_at = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  state.state_version = kStateVersion;
  state.manifest_id = manifest.manifest_id;
  state.game_version = manifest.game_version;
  state.channel = manifest.channel;
  state.launch = manifest.launch;
  state.release_sequences = release_sequences;

  if (auto checked = check_state_texts(state, records); !checked) return checked;

  if (auto claimed = claim_own_folder(ops, layout.state_dir); !claimed) return claimed;
  // installed.json itself is only ever replaced whole, by the rename: a
  // reader sees the old complete file or the new complete one. Written as
  // it is made: the text of a release of many files is tens of megabytes.
  if (auto replaced = ops.replace_file_durably(
          layout.installed_file(), layout.installed_temp_file(),
          [&](platform::WritableFile& file) {
            return write_state(state, records, [&file](std::string_view part) { return file.write(part); });
          });
      !replaced) {
    return std::unexpected(LauncherError::from_file_error(replaced.error()));
  }
  // Only now is the legacy record redundant; until the rename it may be
  // the only readable record of this installation. One left behind is
  // harmless: installed.json is read first.
  if (auto removed = ops.remove_file(layout.legacy_file());
      !removed && removed.error() != std::errc::no_such_file_or_directory) {
    log::warn(log::target::kUpdaterState, "could not remove the older record {}: {}",
              platform::path_to_utf8(layout.legacy_file()), describe_error(removed.error()));
  }
  return {};
}

}  // namespace morvane::updater
