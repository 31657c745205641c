/*
 * Turns release data into the manifest and pointer documents, and reads an earlier manifest back
 * to link the next release to it. read_previous_manifest gathers the old file paths and delete
 * entries, delete_list reduces them to what the new release must remove, and manifest_document
 * writes that result out. The functions work on memory alone and share no state, so reading and
 * storing the bytes is up to the caller.
 */
#include "publish/manifest_writer.hpp"

#include <fmt/chrono.h>
#include <fmt/core.h>

#include <ctime>
#include <set>

#include "engine/plan/verifier.hpp"
#include "foundation/json.hpp"
#include "foundation/unicode.hpp"
#include "publish/content_store.hpp"

namespace morvane::publish {

std::string manifest_document(const ReleaseContent& release) {
  Json files = Json::array();
  for (const auto& file : release.files) {
    // The URL comes from the digest, not the path, so two files with equal contents share one
    // stored copy.
    files.push_back(Json{{"path", file.path},
                         {"url", ContentStore::relative_url(file.sha256)},
                         {"size", file.size},
                         {"sha256", file.sha256}});
  }
  Json launch = {{"executable", release.launch.executable},
                 {"workingDirectory", release.launch.working_directory},
                 {"arguments", release.launch.arguments}};
  Json document = {{"manifestVersion", 1},
                   {"manifestId", release.manifest_id},
                   {"gameVersion", release.game_version}};
  if (!release.channel.empty()) document["channel"] = release.channel;
  document["minimumLauncherVersion"] = release.minimum_launcher_version;
  document["launch"] = std::move(launch);
  document["files"] = std::move(files);
  document["delete"] = release.delete_paths;
  // Read by launchers that update files chunk by chunk; others ignore it.
  if (release.chunk_store) {
    document["chunks"] = Json{{"store", *release.chunk_store}, {"minimumFileSize", release.chunked_file_size}};
  }
  // One tab per level. The pointer carries a digest of the manifest's exact bytes, so the text
  // must not be reformatted once that digest is taken.
  return document.dump(1, '\t') + "\n";
}

// Optional members are left out when absent, not written as null; sequence and expires therefore
// appear only when the caller sets them.
std::string latest_document(const PointerContent& pointer) {
  Json document = {{"manifestId", pointer.manifest_id}, {"version", pointer.version}, {"channel", pointer.channel}};
  if (pointer.manifest_url) document["manifestUrl"] = *pointer.manifest_url;
  document["manifestSha256"] = pointer.manifest_sha256;
  document["minimumLauncherVersion"] = pointer.minimum_launcher_version;
  if (pointer.sequence) document["sequence"] = *pointer.sequence;
  if (pointer.expires) document["expires"] = *pointer.expires;
  return document.dump(2) + "\n";
}

Result<PreviousRelease> read_previous_manifest(std::string_view bytes, std::string_view source) {
  auto invalid = [&](std::string_view why) {
    return std::unexpected(LauncherError::invalid_manifest(fmt::format("{}: {}", source, why)));
  };
  const Json document = Json::parse(bytes, nullptr, false);
  // Malformed text comes back as a discarded value because exceptions are turned off.
  if (document.is_discarded() || !document.is_object()) return invalid("not a JSON object");
  const auto files = document.find("files");
  if (files == document.end() || !files->is_array()) return invalid("no files array");
  PreviousRelease previous;
  for (const auto& file : *files) {
    // The object test comes first in the condition below, so an entry that is no object is refused
    // before path is looked at.
    const auto path = file.is_object() ? file.find("path") : file.end();
    if (!file.is_object() || path == file.end() || !path->is_string()) return invalid("a file without a path");
    previous.file_paths.push_back(path->get<std::string>());
    const auto sha256 = file.find("sha256");
    const auto size = file.find("size");
    // A file with a missing digest or a negative size is not an error: its path is already
    // recorded and still counts for the delete list, only its contents go unlisted.
    if (sha256 != file.end() && sha256->is_string() && size != file.end() && size->is_number_unsigned()) {
      previous.files.push_back({path->get<std::string>(), sha256->get<std::string>(), size->get<std::uint64_t>()});
    }
  }
  // Missing and null both mean an empty list; any other type but an array is refused.
  if (const auto deletes = document.find("delete"); deletes != document.end() && !deletes->is_null()) {
    if (!deletes->is_array()) return invalid("delete is not an array");
    for (const auto& entry : *deletes) {
      if (!entry.is_string()) return invalid("a delete entry that is not text");
      previous.delete_paths.push_back(entry.get<std::string>());
    }
  }
  return previous;
}

std::vector<std::string> delete_list(const PreviousRelease& previous, const std::vector<ReleaseFile>& files) {
  // Starts with the new release's paths and then also collects each path taken, so one set both
  // spares current files and drops duplicates. If the new release has Data/a.pak and the old one
  // lists data/A.pak, old.dll and OLD.dll, the result is old.dll alone.
  std::set<std::string> seen;
  for (const auto& file : files) seen.insert(util::lowercase(file.path));
  std::vector<std::string> gone;
  auto consider = [&](const std::string& path) {
    // A path the launcher's rule refuses would make it refuse the whole
    // manifest; such a file can never have been installed anyway.
    if (!updater::is_safe_manifest_path(path)) return;
    if (seen.insert(util::lowercase(path)).second) gone.push_back(path);
  };
  for (const auto& path : previous.file_paths) consider(path);
  for (const auto& path : previous.delete_paths) consider(path);
  return gone;
}

std::string new_manifest_id(std::string_view version, std::chrono::system_clock::time_point now,
                            std::uint32_t random_bits) {
  std::string safe(version);
  // Works byte by byte: "1.0 beta/2" becomes "1.0_beta_2", and a letter of two UTF-8 bytes becomes
  // two underscores.
  for (char& c : safe) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '+' || c == '-';
    if (!allowed) c = '_';
  }
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // gmtime gives UTC, which the literal Z promises. The random part is padded to eight digits, so
  // 255 is written 000000ff.
  return fmt::format("{}-{:%Y%m%dT%H%M%SZ}-{:08x}", safe, fmt::gmtime(seconds), random_bits);
}

}  // namespace morvane::publish
