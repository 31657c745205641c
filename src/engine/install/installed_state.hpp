#pragma once
// What the launcher installed, recorded inside the install folder itself
// (.launcher/installed.json), the migration from the older record, and the
// applying marker that tells whether the last installation finished.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/release/manifest.hpp"
#include "foundation/error.hpp"
#include "platform/file_ops.hpp"

namespace morvane::updater {

/// The launcher's private folders inside an install folder; every part that
/// touches them derives them from here.
struct InstallLayout {
  explicit InstallLayout(std::filesystem::path install_dir);

  std::filesystem::path install_dir;
  std::filesystem::path state_dir;    ///< .launcher
  std::filesystem::path staging_dir;  ///< .launcher/staging
  std::filesystem::path backup_dir;   ///< .launcher/backup

  std::filesystem::path installed_file() const;       ///< installed.json
  std::filesystem::path installed_temp_file() const;  ///< installed.json.tmp
  std::filesystem::path legacy_file() const;          ///< installed-manifest.json
  std::filesystem::path applying_marker() const;      ///< applying
  std::filesystem::path applying_temp_file() const;   ///< applying.tmp
  std::filesystem::path lock_file() const;            ///< lock
};

struct FileRecord {
  std::uint64_t size = 0;
  std::string sha256;
  /// Last-write time in nanoseconds since the Unix epoch; absent when not
  /// available (a record without it is never trusted on size and time).
  std::optional<std::uint64_t> mtime;

  friend bool operator==(const FileRecord&, const FileRecord&) = default;
};

/// Records keyed by manifest path, sorted by path in byte order, paths
/// unique. A flat sorted table: a state holds one record per game file
/// (hundreds of thousands for a large game) and is read whole.
using FileRecords = std::vector<std::pair<std::string, FileRecord>>;

/// The record of one path, or nullptr.
const FileRecord* find_record(const FileRecords& records, std::string_view path);

struct InstalledState {
  std::uint32_t state_version = 2;
  std::string manifest_id;
  std::string game_version;
  std::string channel;
  std::uint64_t installed_at = 0;  ///< seconds since the Unix epoch
  std::optional<LaunchSpec> launch;
  FileRecords files;
  /// The highest sequence of a signed release pointer this installation
  /// accepted; a lower one offered later is an older release replayed.
  std::optional<std::uint64_t> release_sequence;

  friend bool operator==(const InstalledState&, const InstalledState&) = default;
};

/// The installed state of a folder, or nothing. Never fails: an unreadable
/// installed.json is logged and the legacy record tried instead.
std::optional<InstalledState> load_state(platform::FileOps& files, const std::filesystem::path& install_dir);
/// The same through operations confined to the install folder.
std::optional<InstalledState> load_state(const std::filesystem::path& install_dir);

/// Records `manifest` as installed, with the highest accepted sequence of
/// a signed release pointer if there is one: one metadata read per file,
/// written atomically (temporary file flushed to the device, then renamed
/// over installed.json); the legacy record is removed afterwards.
/// Blocking: run it on the blocking pool.
Result<void> record_state(const std::filesystem::path& install_dir, const GameManifest& manifest,
                          std::optional<std::uint64_t> release_sequence = std::nullopt);
/// The same through `ops`, confined to the install folder.
Result<void> record_state(platform::FileOps& ops, const std::filesystem::path& install_dir,
                          const GameManifest& manifest, std::optional<std::uint64_t> release_sequence = std::nullopt);

/// installed.json's text for `state`: pretty-printed with two spaces per
/// level, keys in their fixed order, files in the order held (record_state
/// sorts them), no line end after the final brace. other when a text is not
/// valid UTF-8.
Result<std::string> serialize_state(const InstalledState& state);

/// Reads installed.json's text. The error is other, its text naming what
/// is wrong and where (line and column). Files come back sorted by path in
/// byte order.
Result<InstalledState> parse_state(std::string_view text);

/// Makes `folder`, one of the launcher's own folders inside the install
/// folder (InstallLayout), a real folder: anything else holding its name, a
/// link to a folder elsewhere included, is removed (the name only, never
/// what it points to) and a folder created in its place.
Result<void> claim_own_folder(platform::FileOps& ops, const std::filesystem::path& folder);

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
Result<void> mark_applying(const std::filesystem::path& install_dir, std::string_view manifest_id);
Result<void> mark_applying(platform::FileOps& ops, const std::filesystem::path& install_dir,
                           std::string_view manifest_id);
/// Removes the marker and flushes its removal, so that a finished
/// installation stays finished through a power cut; every failure is
/// ignored.
void clear_applying(const std::filesystem::path& install_dir);
void clear_applying(platform::FileOps& ops, const std::filesystem::path& install_dir);
bool applying_marker_present(platform::FileOps& files, const std::filesystem::path& install_dir);
bool applying_marker_present(const std::filesystem::path& install_dir);

}  // namespace morvane::updater
