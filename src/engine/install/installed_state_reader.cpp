#include "engine/install/installed_state_reader.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <exception>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/install/install_layout.hpp"
#include "engine/release/manifest.hpp"
#include "foundation/log.hpp"
#include "foundation/strict_json.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"

namespace morvane::updater {

namespace {

namespace fs = std::filesystem;

// Both documents keep their records in the root's "files" object, one
// member per path: the member read one at a time.
constexpr util::StreamedMember kFileTable{"files", util::StreamedMember::Kind::Object};

/// No record of installed.json takes fewer characters than this
/// ("":{"size":0,"sha256":""} and a comma).
constexpr std::size_t kSmallestRecordText = 26;

// Where decoded records go: the records, or only their stamps.
void keep(FileRecords& records, std::string_view path, std::uint64_t size, std::string sha256,
          std::optional<std::uint64_t> mtime) {
  records.emplace_back(std::string(path), FileRecord{.size = size, .sha256 = std::move(sha256), .mtime = mtime});
}

void keep(FileStamps& stamps, std::string_view path, std::uint64_t size, std::string,
          std::optional<std::uint64_t> mtime) {
  stamps.add(path, size, mtime);
}

// Room for as many records as a text of `text_size` bytes can hold, so
// that the tables never move while they grow; what is never filled is
// never touched, and costs address space only.
template <class Records>
Records room_for(std::size_t text_size) {
  const std::size_t count = text_size / kSmallestRecordText + 1;
  if constexpr (std::is_same_v<Records, FileStamps>) {
    return FileStamps(count, text_size);
  } else {
    Records records;
    records.reserve(count);
    return records;
  }
}

InstalledState with_records(InstalledState state, FileRecords records) {
  state.files = std::move(records);
  sort_records(state.files);
  return state;
}

StateOutline with_records(InstalledState state, FileStamps stamps) {
  return {.state = std::move(state), .stamps = std::move(stamps), .complete = false};
}

// What a document is read into: InstalledState with FileRecords, StateOutline with FileStamps.
template <class Records>
using StateOf = decltype(with_records(std::declval<InstalledState>(), std::declval<Records>()));

/// Decodes installed.json (see util::decode_json_streaming).
template <class Records>
class StateDecoder {
 public:
  using Value = StateOf<Records>;

  explicit StateDecoder(std::size_t text_size) : records_(room_for<Records>(text_size)) {}

  void element(std::string_view path, const util::JsonView& value) {
    auto record = value.as_object();
    auto size = record.u64("size");
    auto sha256 = record.take_string("sha256");
    keep(records_, path, size, std::move(sha256), record.optional_u64("mtime"));
  }

  StateOf<Records> finish(const util::JsonView& root) {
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
    if (auto sequences = object.optional_object("releaseSequences")) {
      sequences->for_each_member([&](std::string_view channel, util::JsonView sequence) {
        state.release_sequences.insert_or_assign(std::string(channel), sequence.as_u64());
      });
    }
    // Recorded before pointers named their channel: the default one's.
    if (auto sequence = object.optional_u64("releaseSequence")) {
      state.release_sequences.try_emplace(std::string(kDefaultChannel), *sequence);
    }
    if (auto launch = object.optional_object("launch")) state.launch = read_launch_spec(*launch);
    object.object("files").for_each_member([&](std::string_view path, util::JsonView value) { element(path, value); });
    return with_records(std::move(state), std::move(records_));
  }

 private:
  Records records_;
};

/// Decodes the record older launchers left, which kept digests only.
class LegacyDecoder {
 public:
  using Value = InstalledState;

  explicit LegacyDecoder(std::size_t) {}

  void element(std::string_view path, const util::JsonView& digest) {
    // No size or time to trust.
    keep(records_, path, 0, digest.take_string(), std::nullopt);
  }

  InstalledState finish(const util::JsonView& root) {
    auto object = root.as_object();
    InstalledState state;
    state.state_version = kStateVersion;
    state.manifest_id = object.string("manifestId");
    state.game_version = object.string("gameVersion");
    state.channel = object.optional_string("channel").value_or("");
    state.installed_at = 0;
    if (auto launch = object.optional_object("launch")) state.launch = read_launch_spec(*launch);
    object.object("files").for_each_member(
        [&](std::string_view path, util::JsonView digest) { element(path, digest); });
    return with_records(std::move(state), std::move(records_));
  }

 private:
  FileRecords records_;
};

/// Runs a decoding, turning anything it throws beyond the reader's own
/// faults (memory exhaustion on a huge file) into an error too: a bad
/// state file must never take the launcher down.
template <class Decode>
auto guarded(Decode&& decode) -> decltype(decode()) {
  try {
    return decode();
  } catch (const std::exception& error) {
    return std::unexpected(LauncherError::other(error.what()));
  }
}

/// Reads one of the state's documents with its file table streamed: in
/// parts first, so that its text is never held whole; only a document not
/// accepted that way is read whole, to be decoded again for the reason.
/// Nothing when the file cannot be read at all.
template <class Decoder>
std::optional<Result<typename Decoder::Value>> read_document(platform::FileOps& files, const fs::path& file) {
  using Value = typename Decoder::Value;
  if (auto opened = files.open_document(file)) {
    // The size only reserves room; the text may still change meanwhile.
    const auto metadata = files.lookup_metadata(file);
    const std::size_t size_hint = metadata ? static_cast<std::size_t>(metadata->size) : 0;
    std::size_t total = 0;
    const util::ReadPart read_part = [&](std::span<char> buffer) -> std::optional<std::size_t> {
      auto read = opened->read(std::as_writable_bytes(buffer));
      if (!read || (total += *read) > platform::kDocumentSizeLimit) return std::nullopt;
      return *read;
    };
    try {
      if (auto decoded = util::try_decode_json_parts(read_part, kFileTable, [&] { return Decoder(size_hint); })) {
        return Result<Value>(std::move(*decoded));
      }
    } catch (const std::exception&) {
      // Read whole below, where the failure is told.
    }
  }
  auto bytes = files.read_file(file);
  if (!bytes) return std::nullopt;
  return guarded([&]() -> Result<Value> {
    return util::decode_json_streaming(*bytes, kFileTable, [&] { return Decoder(bytes->size()); });
  });
}

/// installed.json: nothing when it cannot be read, or cannot be decoded,
/// which is logged.
template <class Records>
std::optional<StateOf<Records>> read_installed(platform::FileOps& files, const InstallLayout& layout) {
  const auto state_file = layout.installed_file();
  auto state = read_document<StateDecoder<Records>>(files, state_file);
  if (!state) return std::nullopt;
  if (!*state) {
    log::warn(log::target::kUpdaterState, "ignoring unreadable {}: {}", platform::path_to_utf8(state_file),
              state->error().detail());
    return std::nullopt;
  }
  return std::move(**state);
}

/// The legacy record, migrated: nothing when it cannot be read or decoded.
std::optional<InstalledState> read_legacy(platform::FileOps& files, const InstallLayout& layout) {
  auto legacy = read_document<LegacyDecoder>(files, layout.legacy_file());
  if (!legacy || !*legacy) return std::nullopt;
  return std::move(**legacy);
}

}  // namespace

Result<InstalledState> parse_state(std::string_view text) {
  return guarded([&]() -> Result<InstalledState> {
    return util::decode_json_streaming(text, kFileTable, [&] { return StateDecoder<FileRecords>(text.size()); });
  });
}

std::optional<InstalledState> load_state(platform::FileOps& files, const fs::path& install_dir) {
  const InstallLayout layout(install_dir);
  if (auto state = read_installed<FileRecords>(files, layout)) return state;
  return read_legacy(files, layout);
}

std::optional<StateOutline> load_state_outline(platform::FileOps& files, const fs::path& install_dir) {
  const InstallLayout layout(install_dir);
  if (auto outline = read_installed<FileStamps>(files, layout)) return outline;
  auto legacy = read_legacy(files, layout);
  if (!legacy) return std::nullopt;
  FileStamps stamps(legacy->files);
  return StateOutline{.state = std::move(*legacy), .stamps = std::move(stamps), .complete = true};
}

}  // namespace morvane::updater
