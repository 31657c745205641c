#pragma once
// The player's settings file (settings.json in the application-local data
// folder), shared by the back end and the window's store facility, and the
// download limit read from it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "foundation/error.hpp"
#include "foundation/json.hpp"
#include "platform/file_ops.hpp"

namespace morvane {

/// settings.json in app_data_dir(); absent when the user's local
/// application-data folder is unknown.
std::optional<std::filesystem::path> settings_file();

/// Why there is no settings file: the local data folder is unknown.
LauncherError settings_folder_unknown();

/// A JSON object of keys kept in one file. Nothing is cached: every read
/// sees the file as it is now, so changes made through another store object
/// (the page's store facility) are seen at once.
///
/// A file that is not a UTF-8 JSON object (syntax fault, repeated key,
/// trailing text, another JSON type) reads as an empty object and is left
/// untouched on disk until the next successful set(), which replaces it.
///
/// Writers through one store object, or its copies, are serialised, so a
/// read-modify-write never loses another writer's key: each program makes
/// one store of the player's settings and shares it (the commands and the
/// page's store facility). Every
/// save is atomic: the new content is written to "settings.json.tmp",
/// flushed to the device and renamed over the file, so a crash leaves either
/// the old or the new file, never a torn or empty one.
///
/// Failures are `other` with a text naming the file.
class SettingsStore {
 public:
  /// Every file operation goes through `files`, confined to a folder that
  /// holds the file's folder.
  SettingsStore(std::filesystem::path file, std::shared_ptr<platform::FileOps> files);
  /// Its operations from `file_ops`, confined to the file's folder.
  SettingsStore(std::filesystem::path file, platform::FileOpsFactory& file_ops);

  /// The store of settings_file(), its operations from `file_ops` confined
  /// to its folder; `other` when that folder is unknown.
  static Result<SettingsStore> open_default(platform::FileOpsFactory& file_ops);

  const std::filesystem::path& file() const noexcept { return file_; }

  /// The whole object; `{}` when the file is absent or corrupt. Fails only
  /// when the file exists but cannot be read.
  Result<Json> load() const;

  /// One key's value; absent when the key, the file or its content is.
  std::optional<Json> get(std::string_view key) const;

  /// Sets one key, keeping every other key and the keys' order, and saves
  /// the file at once (creating its folder when missing). A file that exists
  /// but cannot be read is not replaced: that would drop keys the page owns.
  Result<void> set(std::string_view key, Json value);

 private:
  std::filesystem::path file_;
  std::shared_ptr<platform::FileOps> files_;
  std::shared_ptr<std::mutex> writers_ = std::make_shared<std::mutex>();
};

/// The download limit a settings object asks for, in bytes per second
/// (`bandwidthLimitKBps` times 1024); 0 means unlimited, which is also what
/// any value other than a non-negative JSON integer means.
std::uint64_t bandwidth_limit_bytes_per_second(const Json& settings);

/// The same, read from `store` now; 0 when it cannot be read.
std::uint64_t bandwidth_limit_bytes_per_second(const SettingsStore& store);

}  // namespace morvane
