/*
 * Keeps one accepted sequence number per program name in a small JSON file under the app data
 * folder. Reading gives the number or nothing, and a failed write is only logged. A new number
 * replaces the stored one without being compared to it, so the order is the caller's concern.
 */
#include "launcher/selfupdate/accepted_descriptor.hpp"

#include <fmt/format.h>

#include <string>

#include "foundation/json.hpp"
#include "foundation/log.hpp"
#include "foundation/strict_json.hpp"
#include "launcher/app_paths.hpp"
#include "launcher/selfupdate/descriptor_promises.hpp"
#include "platform/path_text.hpp"

namespace morvane::selfupdate {

namespace fs = std::filesystem;

constexpr std::string_view kSequenceKey = "acceptedSequence";

std::optional<fs::path> accepted_descriptor_file(config::Program program) {
  auto folder = app_data_dir();
  if (!folder) return std::nullopt;
  return *folder / platform::path_from_utf8(fmt::format("accepted-descriptor-{}.json", program_name(program)));
}

std::optional<std::uint64_t> read_accepted_sequence(platform::FileOps& files, const fs::path& file) {
  auto bytes = files.read_file(file, 4096);
  // A file that cannot be read gives no number silently; one that is read but does not decode is
  // also logged.
  if (!bytes) return std::nullopt;
  auto sequence = util::decode_json(*bytes, [](util::JsonView root) {
    return root.as_object().lenient_positive_u64(kSequenceKey);
  });
  if (!sequence) {
    log::warn(log::target::kSelfUpdate, "ignoring unreadable {}: {}", platform::path_to_utf8(file),
              sequence.error().detail());
    return std::nullopt;
  }
  return *sequence;
}

void record_accepted_sequence(platform::FileOps& files, const fs::path& file, std::uint64_t sequence) {
  fs::path temporary = file;
  // Appends to the file name, so "a.json" gives "a.json.tmp" in the same folder.
  temporary += ".tmp";
  const std::string text = Json{{kSequenceKey, sequence}}.dump() + "\n";
  auto made = files.create_directories(file.parent_path());
  // If the folder cannot be made, that error is passed on and no write is tried.
  auto written = made ? files.replace_file_durably(file, temporary, text) : made;
  if (!written) {
    log::warn(log::target::kSelfUpdate, "cannot record the accepted launcher descriptor in {}: {}",
              platform::path_to_utf8(file), describe_error(written.error()));
  }
}

}  // namespace morvane::selfupdate
