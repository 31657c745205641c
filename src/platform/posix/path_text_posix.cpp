// On POSIX a path is a string of bytes and the launcher's text is UTF-8
// bytes: both directions keep the bytes unchanged.

#include "platform/path_text.hpp"

namespace morvane::platform {

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(text); }

}  // namespace morvane::platform
