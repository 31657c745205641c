#pragma once
// The text of installed.json.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/install/installed_state.hpp"
#include "foundation/error.hpp"

namespace morvane::updater {

/// installed.json's text for `state`: pretty-printed with two spaces per
/// level, keys in their fixed order, files in the order held (record_state
/// sorts them), no line end after the final brace. other when a text is not
/// valid UTF-8.
Result<std::string> serialize_state(const InstalledState& state);

/// One file's record as written, viewing texts held elsewhere: an
/// installation is recorded from its manifest's texts without a copy of
/// each path and digest.
struct FileRecordText {
  std::string_view path;
  std::uint64_t size = 0;
  std::string_view sha256;
  std::optional<std::uint64_t> mtime;
};

/// The same text with `files`, in the order given, in place of state.files.
Result<std::string> serialize_state(const InstalledState& state, std::span<const FileRecordText> files);

/// other when a text the state would hold is not valid UTF-8: JSON text
/// must be, and a state that could not be read back is worse than none.
Result<void> check_state_texts(const InstalledState& state, std::span<const FileRecordText> files);

/// Hands serialize_state's text for texts already checked to `write` a
/// part at a time (about a megabyte each, in order), for a state too large
/// to hold whole beside everything else; the first error of `write` ends
/// it.
using StatePartWriter = std::function<std::expected<void, std::error_code>(std::string_view part)>;
std::expected<void, std::error_code> write_state(const InstalledState& state, std::span<const FileRecordText> files,
                                                 const StatePartWriter& write);

}  // namespace morvane::updater
