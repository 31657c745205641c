#include "engine/install/installed_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <limits>

#include "engine/plan/verifier.hpp"
#include "foundation/log.hpp"
#include "foundation/strict_json.hpp"
#include "foundation/utf8.hpp"
#include "platform/file_ops.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"

namespace morvane::updater {

namespace {

constexpr std::uint32_t kStateVersion = 2;

bool path_less(const std::pair<std::string, FileRecord>& a, const std::pair<std::string, FileRecord>& b) {
  return a.first < b.first;  // std::string compares as unsigned bytes
}

/// Sorts records by path in byte order; of records with the same path the
/// one that came last wins.
void sort_records(FileRecords& records) {
  if (std::is_sorted(records.begin(), records.end(), path_less) &&
      std::adjacent_find(records.begin(), records.end(),
                         [](const auto& a, const auto& b) { return a.first == b.first; }) == records.end()) {
    return;
  }
  std::stable_sort(records.begin(), records.end(), path_less);
  auto out = records.begin();
  for (auto run = records.begin(); run != records.end();) {
    auto next = std::find_if(run + 1, records.end(), [&](const auto& r) { return r.first != run->first; });
    if (out != next - 1) *out = std::move(*(next - 1));
    ++out;
    run = next;
  }
  records.erase(out, records.end());
}

// ---------------------------------------------------------------------------
// Writing. A state holds one member per game file, so the text is assembled
// directly into one buffer rather than through a JSON tree; the layout is
// exactly that of a two-space pretty-printer (empty containers as {} and []).

class StateWriter {
 public:
  explicit StateWriter(std::size_t expected_size) { out_.reserve(expected_size); }

  std::string take() { return std::move(out_); }

  void open_object() { out_ += '{'; }
  void open_array() { out_ += '['; }
  /// Closes a container opened at `depth`; an empty one stays on one line.
  void close(char bracket, int depth, bool empty = false) {
    if (!empty) line(depth);
    out_ += bracket;
  }

  /// Starts a member: the separator after the previous one, the line break
  /// and indentation, the key and ": ".
  void key(std::string_view name, int depth, bool first) {
    if (!first) out_ += ',';
    line(depth);
    string(name);
    out_ += ": ";
  }

  void item(int depth, bool first) {
    if (!first) out_ += ',';
    line(depth);
  }

  void string(std::string_view text) {
    out_ += '"';
    std::size_t pending = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(text, pending, i - pending);
      pending = i + 1;
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          fmt::format_to(std::back_inserter(out_), "\\u{:04x}", c);
          break;
      }
    }
    out_.append(text, pending, text.size() - pending);
    out_ += '"';
  }

  void number(std::uint64_t value) {
    char digits[std::numeric_limits<std::uint64_t>::digits10 + 1];
    auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out_.append(digits, end);
  }

  void null() { out_ += "null"; }

 private:
  void line(int depth) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  std::string out_;
};

void write_launch(StateWriter& w, const LaunchSpec& launch, int depth) {
  w.open_object();
  w.key("executable", depth + 1, true);
  w.string(launch.executable);
  w.key("workingDirectory", depth + 1, false);
  w.string(launch.working_directory);
  w.key("arguments", depth + 1, false);
  w.open_array();
  bool first = true;
  for (const auto& argument : launch.arguments) {
    w.item(depth + 2, first);
    w.string(argument);
    first = false;
  }
  w.close(']', depth + 1, launch.arguments.empty());
  w.close('}', depth);
}

/// Names the first text of the state that is not valid UTF-8, if any: JSON
/// text must be, and a state that could not be read back is worse than none.
std::optional<std::string> find_invalid_text(const InstalledState& state) {
  auto bad = [](std::string_view text) { return !util::is_valid_utf8(text); };
  if (bad(state.manifest_id)) return "manifestId";
  if (bad(state.game_version)) return "gameVersion";
  if (bad(state.channel)) return "channel";
  if (state.launch) {
    if (bad(state.launch->executable)) return "launch executable";
    if (bad(state.launch->working_directory)) return "launch workingDirectory";
    for (const auto& argument : state.launch->arguments) {
      if (bad(argument)) return "a launch argument";
    }
  }
  for (const auto& [path, record] : state.files) {
    if (bad(path)) return "a file path";
    if (bad(record.sha256)) return "the sha256 of a file";
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Reading.

LaunchSpec read_launch(const util::JsonObjectView& object) {
  LaunchSpec launch;
  launch.executable = object.string("executable");
  if (auto folder = object.optional_string("workingDirectory")) launch.working_directory = std::move(*folder);
  if (auto arguments = object.optional_array("arguments")) {
    launch.arguments.reserve(arguments->size());
    arguments->for_each([&](util::JsonView argument) { launch.arguments.push_back(argument.as_string()); });
  }
  return launch;
}

/// Runs a decoder, turning anything it throws beyond the reader's own
/// faults (memory exhaustion on a huge file) into an error too: a bad
/// state file must never take the launcher down.
template <class Decode>
Result<InstalledState> guarded(Decode&& decode) {
  try {
    return decode();
  } catch (const std::exception& error) {
    return std::unexpected(LauncherError::other(error.what()));
  }
}

Result<InstalledState> parse_legacy_state(std::string_view text) {
  return guarded([&] {
    return util::decode_json(text, [](util::JsonView root) {
      auto object = root.as_object();
      InstalledState state;
      state.state_version = kStateVersion;
      state.manifest_id = object.string("manifestId");
      state.game_version = object.string("gameVersion");
      state.channel = object.optional_string("channel").value_or("");
      state.installed_at = 0;
      if (auto launch = object.optional_object("launch")) state.launch = read_launch(*launch);
      auto files = object.object("files");
      state.files.reserve(files.json().size());
      files.for_each_member([&](std::string_view path, util::JsonView digest) {
        state.files.emplace_back(std::string(path), FileRecord{0, digest.as_string(), std::nullopt});
      });
      sort_records(state.files);
      return state;
    });
  });
}

LauncherError vanished(std::string_view manifest_path, const std::error_code& error) {
  return LauncherError::install_failed(
      fmt::format("{} vanished after install: {}", manifest_path, describe_error(error)));
}

}  // namespace

InstallLayout::InstallLayout(std::filesystem::path dir)
    : install_dir(std::move(dir)),
      state_dir(install_dir / kStateFolderName),
      staging_dir(state_dir / "staging"),
      backup_dir(state_dir / "backup") {}

std::filesystem::path InstallLayout::installed_file() const { return state_dir / "installed.json"; }
std::filesystem::path InstallLayout::installed_temp_file() const { return state_dir / "installed.json.tmp"; }
std::filesystem::path InstallLayout::legacy_file() const { return state_dir / "installed-manifest.json"; }
std::filesystem::path InstallLayout::applying_marker() const { return state_dir / "applying"; }
std::filesystem::path InstallLayout::applying_temp_file() const { return state_dir / "applying.tmp"; }
std::filesystem::path InstallLayout::lock_file() const { return state_dir / "lock"; }

const FileRecord* find_record(const FileRecords& records, std::string_view path) {
  auto it = std::lower_bound(records.begin(), records.end(), path,
                             [](const auto& record, std::string_view key) { return record.first < key; });
  if (it == records.end() || it->first != path) return nullptr;
  return &it->second;
}

Result<std::string> serialize_state(const InstalledState& state) {
  if (auto field = find_invalid_text(state)) {
    return std::unexpected(
        LauncherError::other(fmt::format("cannot write the installed state: {} is not valid UTF-8", *field)));
  }
  // Each record takes about 96 bytes of layout and numbers beyond its path
  // and digest; one allocation for the whole text.
  std::size_t expected = 512;
  for (const auto& [path, record] : state.files) expected += path.size() + record.sha256.size() + 96;
  StateWriter w(expected);
  w.open_object();
  w.key("stateVersion", 1, true);
  w.number(state.state_version);
  w.key("manifestId", 1, false);
  w.string(state.manifest_id);
  w.key("gameVersion", 1, false);
  w.string(state.game_version);
  w.key("channel", 1, false);
  w.string(state.channel);
  w.key("installedAt", 1, false);
  w.number(state.installed_at);
  if (state.release_sequence) {
    w.key("releaseSequence", 1, false);
    w.number(*state.release_sequence);
  }
  w.key("launch", 1, false);
  if (state.launch)
    write_launch(w, *state.launch, 1);
  else
    w.null();
  w.key("files", 1, false);
  w.open_object();
  bool first = true;
  for (const auto& [path, record] : state.files) {
    w.key(path, 2, first);
    first = false;
    w.open_object();
    w.key("size", 3, true);
    w.number(record.size);
    w.key("sha256", 3, false);
    w.string(record.sha256);
    w.key("mtime", 3, false);
    if (record.mtime)
      w.number(*record.mtime);
    else
      w.null();
    w.close('}', 2);
  }
  w.close('}', 1, state.files.empty());
  w.close('}', 0);
  return w.take();
}

Result<InstalledState> parse_state(std::string_view text) {
  return guarded([&] {
    return util::decode_json(text, [](util::JsonView root) {
      auto object = root.as_object();
      InstalledState state;
      auto version = object.required("stateVersion");
      const std::uint64_t number = version.as_u64();
      if (number > std::numeric_limits<std::uint32_t>::max()) {
        version.fail(fmt::format("invalid value: integer `{}`, expected an unsigned 32-bit integer", number));
      }
      state.state_version = static_cast<std::uint32_t>(number);
      state.manifest_id = object.string("manifestId");
      state.game_version = object.string("gameVersion");
      state.channel = object.string("channel");
      state.installed_at = object.u64("installedAt");
      state.release_sequence = object.optional_u64("releaseSequence");
      if (auto launch = object.optional_object("launch")) state.launch = read_launch(*launch);
      auto files = object.object("files");
      state.files.reserve(files.json().size());
      files.for_each_member([&](std::string_view path, util::JsonView value) {
        auto record = value.as_object();
        auto size = record.u64("size");
        auto sha256 = record.string("sha256");
        state.files.emplace_back(std::string(path), FileRecord{size, std::move(sha256), record.optional_u64("mtime")});
      });
      sort_records(state.files);
      return state;
    });
  });
}

std::optional<InstalledState> load_state(const std::filesystem::path& install_dir) {
  return load_state(*platform::confined_file_ops(install_dir), install_dir);
}

std::optional<InstalledState> load_state(platform::FileOps& files, const std::filesystem::path& install_dir) {
  const InstallLayout layout(install_dir);
  const auto state_file = layout.installed_file();
  if (auto bytes = files.read_file(state_file)) {
    auto state = parse_state(*bytes);
    if (state) return std::move(*state);
    log::warn(log::target::kUpdaterState, "ignoring unreadable {}: {}", platform::path_to_utf8(state_file),
              state.error().detail());
  }
  auto legacy_bytes = files.read_file(layout.legacy_file());
  if (!legacy_bytes) return std::nullopt;
  auto legacy = parse_legacy_state(*legacy_bytes);
  if (!legacy) return std::nullopt;
  return std::move(*legacy);
}

Result<void> record_state(const std::filesystem::path& install_dir, const GameManifest& manifest,
                          std::optional<std::uint64_t> release_sequence) {
  return record_state(*platform::confined_file_ops(install_dir), install_dir, manifest, release_sequence);
}

Result<void> record_state(platform::FileOps& ops, const std::filesystem::path& install_dir,
                          const GameManifest& manifest, std::optional<std::uint64_t> release_sequence) {
  const InstallLayout layout(install_dir);
  InstalledState state;
  state.files.reserve(manifest.files.size());
  for (const auto& file : manifest.files) {
    auto relative = safe_relative_path(file.path);
    if (!relative) return std::unexpected(std::move(relative.error()));
    auto metadata = ops.lookup_metadata(install_dir / *relative);
    if (!metadata) return std::unexpected(vanished(file.path, metadata.error()));
    state.files.emplace_back(file.path, FileRecord{metadata->size, file.sha256, metadata->mtime_ns});
  }
  sort_records(state.files);

  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  state.installed_at = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  state.state_version = kStateVersion;
  state.manifest_id = manifest.manifest_id;
  state.game_version = manifest.game_version;
  state.channel = manifest.channel;
  state.launch = manifest.launch;
  state.release_sequence = release_sequence;

  auto text = serialize_state(state);
  if (!text) return std::unexpected(std::move(text.error()));

  if (auto claimed = claim_own_folder(ops, layout.state_dir); !claimed) return claimed;
  // installed.json itself is only ever replaced whole, by the rename: a
  // reader sees the old complete file or the new complete one.
  if (auto replaced = ops.replace_file_durably(layout.installed_file(), layout.installed_temp_file(), *text);
      !replaced) {
    return std::unexpected(LauncherError::from_file_error(replaced.error()));
  }
  // Only now is the legacy record redundant; until the rename it may be
  // the only readable record of this installation.
  (void)ops.remove_file(layout.legacy_file());
  return {};
}

Result<void> claim_own_folder(platform::FileOps& ops, const std::filesystem::path& folder) {
  auto metadata = ops.link_metadata(folder);
  if (metadata && metadata->type != platform::FileMetadata::Type::Directory) {
    log::warn(log::target::kUpdaterState, "{} is not a folder of the launcher's own; replacing it",
              platform::path_to_utf8(folder));
    if (auto removed = ops.remove_file(folder); !removed) {
      return std::unexpected(LauncherError::from_file_error(removed.error()));
    }
  }
  if (auto created = ops.create_directories(folder); !created) {
    return std::unexpected(LauncherError::from_file_error(created.error()));
  }
  return {};
}

Result<platform::FileLock> lock_install_folder(platform::FileOps& ops, const std::filesystem::path& install_dir) {
  const InstallLayout layout(install_dir);
  if (auto claimed = claim_own_folder(ops, layout.state_dir); !claimed) return std::unexpected(claimed.error());
  auto attempt = ops.try_lock(layout.lock_file());
  switch (attempt.outcome()) {
    case platform::LockAttempt::Outcome::Locked: return std::move(attempt).take_lock();
    case platform::LockAttempt::Outcome::Busy: return std::unexpected(LauncherError::busy_elsewhere());
    case platform::LockAttempt::Outcome::Failed: break;
  }
  return std::unexpected(LauncherError::from_file_error(attempt.error()));
}

Result<void> mark_applying(const std::filesystem::path& install_dir, std::string_view manifest_id) {
  return mark_applying(*platform::confined_file_ops(install_dir), install_dir, manifest_id);
}

Result<void> mark_applying(platform::FileOps& ops, const std::filesystem::path& install_dir,
                           std::string_view manifest_id) {
  const InstallLayout layout(install_dir);
  if (auto claimed = claim_own_folder(ops, layout.state_dir); !claimed) return claimed;
  // After a crash mid-install the marker is what keeps the game from being
  // started on half-replaced files: its content and its name in the state
  // folder are both on the device before any game file moves. It is
  // replaced by a rename, never removed and made again, for a marker
  // already there may be all that stands for a folder left mixed by a
  // run that stopped.
  if (auto replaced = ops.replace_file_durably(layout.applying_marker(), layout.applying_temp_file(), manifest_id);
      !replaced) {
    return std::unexpected(LauncherError::from_file_error(replaced.error()));
  }
  return {};
}

void clear_applying(const std::filesystem::path& install_dir) {
  clear_applying(*platform::confined_file_ops(install_dir), install_dir);
}

void clear_applying(platform::FileOps& ops, const std::filesystem::path& install_dir) {
  const InstallLayout layout(install_dir);
  if (ops.remove_file(layout.applying_marker())) (void)ops.flush_folder(layout.state_dir);
}

bool applying_marker_present(platform::FileOps& files, const std::filesystem::path& install_dir) {
  return files.lookup_metadata(InstallLayout(install_dir).applying_marker()).has_value();
}

bool applying_marker_present(const std::filesystem::path& install_dir) {
  return applying_marker_present(*platform::confined_file_ops(install_dir), install_dir);
}

}  // namespace morvane::updater
