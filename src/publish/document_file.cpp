/*
 * Replaces a file whole by writing a temporary sibling under the caller's tag and renaming it over
 * the target, with the path, tag and error helpers that go with it.
 */
#include "publish/document_file.hpp"

#include <fmt/core.h>

#include <random>

#include "platform/path_text.hpp"
#include "platform/platform.hpp"

namespace morvane::publish {

std::filesystem::path made_absolute(const std::filesystem::path& path) {
  std::error_code no_working_folder;
  std::filesystem::path full = std::filesystem::absolute(path, no_working_folder);
  return no_working_folder ? path : full;
}

std::string unique_tag() {
  // One generator per thread, so concurrent calls need no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return fmt::format("{:016x}", generator());
}

LauncherError file_error(const std::filesystem::path& path, const std::error_code& error) {
  return LauncherError::io(fmt::format("{}: {}", platform::path_to_utf8(path), describe_error(error)));
}

Result<void> replace_document(platform::FileOps& files, const std::filesystem::path& target, std::string_view bytes,
                              std::string_view tag, platform::Access access) {
  // With target latest.json and tag 7 the temporary is .latest.json.tmp-7. It shares the target's
  // folder because a rename replaces atomically only within one file system.
  const std::filesystem::path temporary =
      target.parent_path() /
      platform::path_from_utf8(fmt::format(".{}.tmp-{}", platform::path_to_utf8(target.filename()), tag));
  // Must finish before the rename, or a power cut could leave the target's name on incomplete
  // bytes.
  if (auto written = files.write_file_durably(temporary, bytes, access); !written) {
    (void)files.remove_file(temporary);
    return std::unexpected(file_error(temporary, written.error()));
  }
  if (auto renamed = files.rename_replace(temporary, target); !renamed) {
    (void)files.remove_file(temporary);
    return std::unexpected(file_error(target, renamed.error()));
  }
  return {};
}

}  // namespace morvane::publish
