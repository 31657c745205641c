#pragma once
// Reading the start offset out of a 206 answer's Content-Range header.

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvane::updater {

/// The first byte position of a Content-Range value such as
/// "bytes 100-199/200". The value must hold only visible ASCII, spaces and
/// tabs; trimmed, it must begin with "bytes"; the text after that up to the
/// first "-" (all of it without one), trimmed, must be an unsigned decimal
/// number, optionally with a leading "+". Absent otherwise.
std::optional<std::uint64_t> content_range_start(std::string_view value) noexcept;

}  // namespace morvane::updater
