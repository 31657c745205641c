/*
 * Reads and rewrites one JSON settings file and works out the download limit from it. Each access
 * starts in read_snapshot, which sorts the file into absent, usable or corrupt and supplies an
 * object in all three cases; an I/O failure is an error instead. load() passes that object on,
 * get() picks one key from it, and set() changes one key and hands the whole object to save().
 * Between calls a store holds just the path, the file operations and the mutex that set() takes.
 */
#include "launcher/settings.hpp"

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/log.hpp"
#include "foundation/strict_json.hpp"
#include "foundation/utf8.hpp"
#include "launcher/app_paths.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"

namespace morvane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFileName = "settings.json";
constexpr std::string_view kBandwidthKey = "bandwidthLimitKBps";

// Absent and Corrupt both read as an empty object; they are kept apart so that set() can warn
// before it overwrites a file that had content.
enum class Content { Absent, Object, Corrupt };

struct Snapshot {
  Content content = Content::Absent;
  Json object = Json::object();
  std::string fault;  // why a corrupt file was set aside
};

// Bad content is a normal result, while a failed read is an error. set() relies on the difference:
// it may replace the first but must stop at the second.
Result<Snapshot> read_snapshot(platform::FileOps& files, const fs::path& file) {
  auto bytes = files.read_file(file);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory || bytes.error() == std::errc::not_a_directory) {
      return Snapshot{};  // no file; a folder in its way is reported when saving
    }
    return std::unexpected(LauncherError::other(
        fmt::format("cannot read {}: {}", platform::path_to_utf8(file), describe_error(bytes.error()))));
  }
  if (!util::is_valid_utf8(*bytes)) return Snapshot{Content::Corrupt, Json::object(), "not UTF-8 text"};
  auto parsed = util::parse_json_strict(*bytes);
  if (!parsed) return Snapshot{Content::Corrupt, Json::object(), parsed.error().detail()};
  if (!parsed->is_object()) return Snapshot{Content::Corrupt, Json::object(), "not a JSON object"};
  return Snapshot{Content::Object, std::move(*parsed), {}};
}

Result<void> save(platform::FileOps& files, const fs::path& file, const Json& object) {
  std::string text;
  // dump() throws when a string in the object is not valid UTF-8, which a value passed to set()
  // could contain. The text is built before any disk access, so such a failure leaves the old file
  // as it was.
  try {
    text = object.dump(2) + "\n";
  } catch (const Json::exception& error) {
    return std::unexpected(
        LauncherError::other(fmt::format("cannot save {}: {}", platform::path_to_utf8(file), error.what())));
  }
  auto fail = [&](std::string_view step, const std::error_code& error) {
    return std::unexpected(LauncherError::other(
        fmt::format("cannot {} {}: {}", step, platform::path_to_utf8(file), describe_error(error))));
  };
  // A bare file name has no parent, and there is then no folder to create.
  if (file.has_parent_path()) {
    if (auto created = files.create_directories(file.parent_path()); !created) {
      return fail("create the folder of", created.error());
    }
  }
  // One temporary name per process: the window and the command-line program
  // may save the same file at the same moment.
  fs::path temp = file;
  // += extends the file name where / would add a path component: settings.json in process 4120
  // gives settings.json.4120.tmp in the same folder.
  temp += fmt::format(".{}.tmp", platform::current_process_id());
  if (auto replaced = files.replace_file_durably(file, temp, text); !replaced) return fail("save", replaced.error());
  return {};
}

}  // namespace

LauncherError settings_folder_unknown() { return LauncherError::other("no local app data folder for the settings file"); }

std::optional<fs::path> settings_file() {
  auto app = app_data_dir();
  if (!app) return std::nullopt;
  return *app / kFileName;
}

SettingsStore::SettingsStore(fs::path file, std::shared_ptr<platform::FileOps> files)
    : file_(std::move(file)), files_(std::move(files)) {}

// file_ is declared before files_ and so is initialised first. The folder must come from file_,
// because the parameter has been moved from by then.
SettingsStore::SettingsStore(fs::path file, platform::FileOpsFactory& file_ops)
    : file_(std::move(file)), files_(file_ops.confined_to(file_.parent_path())) {}

Result<SettingsStore> SettingsStore::open_default(platform::FileOpsFactory& file_ops) {
  auto file = settings_file();
  if (!file) return std::unexpected(settings_folder_unknown());
  return SettingsStore(std::move(*file), file_ops);
}

Result<Json> SettingsStore::load() const {
  auto snapshot = read_snapshot(*files_, file_);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return std::move(snapshot->object);
}

// A key stored as JSON null is found and returned as a null value, not as an absent one. A read
// error looks like a missing key here; load() tells them apart.
std::optional<Json> SettingsStore::get(std::string_view key) const {
  auto object = load();
  if (!object) return std::nullopt;
  auto found = object->find(key);
  if (found == object->end()) return std::nullopt;
  return *found;
}

Result<void> SettingsStore::set(std::string_view key, Json value) {
  // Held from the read to the end of the save. Otherwise two callers could both read the old
  // object, and the later save would drop the key the earlier one added. The mutex does not reach
  // other processes.
  std::lock_guard guard(*writers_);
  auto snapshot = read_snapshot(*files_, file_);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  if (snapshot->content == Content::Corrupt) {
    log::warn(log::target::kSettings, "replacing unreadable settings file {}: {}", platform::path_to_utf8(file_),
              snapshot->fault);
  }
  snapshot->object[std::string(key)] = std::move(value);
  return save(*files_, file_, snapshot->object);
}

std::uint64_t bandwidth_limit_bytes_per_second(const Json& settings) {
  if (!settings.is_object()) return 0;
  auto found = settings.find(kBandwidthKey);
  if (found == settings.end()) return 0;
  std::uint64_t kbps = 0;
  // Tested first because is_number_integer() is true for unsigned values too, and those above the
  // signed range would not survive the int64 read below.
  if (found->is_number_unsigned()) {
    kbps = found->get<std::uint64_t>();
  } else if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    kbps = static_cast<std::uint64_t>(found->get<std::int64_t>());
  } else {
    return 0;  // another type, a negative or a fractional number: unlimited
  }
  constexpr std::uint64_t kUnit = 1024;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The division tests for overflow before multiplying. 500 gives 512000, but 2^54 times 1024
  // would wrap to 0 and turn a huge limit into "unlimited", so it becomes the maximum instead.
  return kbps > kMax / kUnit ? kMax : kbps * kUnit;
}

std::uint64_t bandwidth_limit_bytes_per_second(const SettingsStore& store) {
  auto settings = store.load();
  return settings ? bandwidth_limit_bytes_per_second(*settings) : 0;
}

}  // namespace morvane
