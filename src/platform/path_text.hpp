#pragma once
// Where paths and text meet. All text in the launcher is UTF-8: what the
// page, the log, a JSON document or a message shows, and what a manifest or
// the settings hold. A path is in the system's own form: bytes on POSIX,
// UTF-16 on Windows. Crossing between the two is done by these two calls
// and nowhere else, so that a system whose paths are not UTF-8 bytes needs
// only their implementation to get every name right.

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::platform {

/// The path as UTF-8 text, to show, log or store. On POSIX the path's bytes
/// are taken as they are: a name that is not valid UTF-8 stays so, and the
/// places that need valid text check for it. Elsewhere the system's form is
/// converted. path_from_utf8(path_to_utf8(p)) == p.
std::string path_to_utf8(const std::filesystem::path& path);

/// The path that UTF-8 text names (a manifest path, a folder the player
/// typed or picked, a name listed in a folder). On POSIX the bytes are
/// taken as they are; elsewhere they are converted to the system's form.
/// path_to_utf8(path_from_utf8(t)) == t for valid UTF-8 text `t`.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace morvane::platform
