/*
 * Compares text, not open files: the folder becomes one lower-cased canonical prefix, and the
 * image path of each process in a single snapshot is lower-cased and tested against it. The result
 * describes that moment only, so a program started afterwards is missing from it.
 */
#include "launcher/running_clients.hpp"

#include "foundation/unicode.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"

namespace morvane {

std::optional<std::string> client_prefix(platform::FileOps& files, const std::filesystem::path& install_dir) {
  const auto canonical = files.canonical_path(install_dir);
  if (!canonical) return std::nullopt;
  std::string prefix = util::lowercase(platform::path_to_utf8(*canonical));
  // The separator is ASCII on every system, so one byte of the text.
  constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
  // A root folder such as "/" already ends with the separator, and a second one would give "//",
  // which ordinary image paths do not start with.
  if (!prefix.ends_with(kSeparator)) prefix.push_back(kSeparator);
  return prefix;
}

std::vector<std::uint32_t> match_clients(std::string_view prefix, std::span<const platform::ProcessEntry> processes,
                                         std::uint32_t own_pid) {
  std::vector<std::uint32_t> found;
  std::string image;
  for (const auto& process : processes) {
    if (process.pid == 0 || process.pid == own_pid) continue;
    // The buffer is reused for every process and append_lowercase adds to its end, so an uncleared
    // path would stay in front of the next.
    image.clear();
    util::append_lowercase(process.image_path, image);
    if (image.starts_with(prefix)) found.push_back(process.pid);
  }
  return found;
}

std::vector<std::uint32_t> running_clients(platform::FileOps& files, const std::filesystem::path& install_dir) {
  const auto prefix = client_prefix(files, install_dir);
  if (!prefix) return {};
  const auto processes = platform::process_snapshot();
  if (!processes) return {};
  return match_clients(*prefix, *processes, platform::current_process_id());
}

}  // namespace morvane
