#pragma once
// Replacing a whole file so that readers see the old bytes or the new ones,
// never a mixture, and the new ones survive a power cut.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/error.hpp"
#include "platform/file_ops.hpp"

namespace morvane::publish {

/// A path as given made absolute (the working folder prefixed), so that
/// file operations can be confined to its folder, which needs a name; as
/// given when the working folder is unknown.
std::filesystem::path made_absolute(const std::filesystem::path& path);

/// 16 random hexadecimal digits, for a temporary file no other writer
/// (another thread, another publish) picks at the same time.
std::string unique_tag();

/// io "<path>: <the system's description>".
LauncherError file_error(const std::filesystem::path& path, const std::error_code& error);

/// Writes `bytes` beside `target` (a temporary file named after it and
/// `tag`), flushes them to disk, and renames them into place. On failure
/// the temporary file is removed and `target` is as it was. The file is
/// open to whom `access` says from its first moment.
Result<void> replace_document(platform::FileOps& files, const std::filesystem::path& target, std::string_view bytes,
                              std::string_view tag, platform::Access access = platform::Access::Default);

}  // namespace morvane::publish
