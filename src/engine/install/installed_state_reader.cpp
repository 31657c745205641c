#include "engine/install/installed_state_reader.hpp"

#include <fmt/format.h>

#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "engine/install/install_layout.hpp"
#include "engine/release/manifest.hpp"
#include "foundation/log.hpp"
#include "foundation/strict_json.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"

namespace morvane::updater {

namespace {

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
      if (auto launch = object.optional_object("launch")) state.launch = read_launch_spec(*launch);
      auto files = object.object("files");
      state.files.reserve(files.json().size());
      files.for_each_member([&](std::string_view path, util::JsonView digest) {
        // The older record kept digests only: no size or time to trust.
        state.files.emplace_back(std::string(path),
                                 FileRecord{.size = 0, .sha256 = digest.as_string(), .mtime = std::nullopt});
      });
      sort_records(state.files);
      return state;
    });
  });
}

}  // namespace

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
      auto files = object.object("files");
      state.files.reserve(files.json().size());
      files.for_each_member([&](std::string_view path, util::JsonView value) {
        auto record = value.as_object();
        auto size = record.u64("size");
        auto sha256 = record.string("sha256");
        state.files.emplace_back(
            std::string(path),
            FileRecord{.size = size, .sha256 = std::move(sha256), .mtime = record.optional_u64("mtime")});
      });
      sort_records(state.files);
      return state;
    });
  });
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

}  // namespace morvane::updater
