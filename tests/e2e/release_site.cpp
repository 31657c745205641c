/*
 * Writes and reads the folders that the end-to-end tests compare: generated game files go in
 * through ReleaseSite::publish(), which lays them out as a static site, and files_in() reads an
 * installed folder back into the same map type. Each publish stores contents by digest, then the
 * manifest, then the pointer that names the manifest's digest. The object remembers the last
 * release and the sequence between calls, so the order of publish calls decides deletions and
 * numbering.
 */
#include "e2e/release_site.hpp"

#include <chrono>
#include <fstream>
#include <sstream>

#include "engine/plan/verifier.hpp"
#include "foundation/rfc3339.hpp"
#include "support/temp_dir.hpp"

namespace morvane::e2e {

namespace fs = std::filesystem;

std::string content_of(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // Unsigned arithmetic wraps at 32 bits, so the same seed gives the same bytes on each run. The
  // top byte is taken because the low bits of such a generator repeat after short cycles.
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

GameFiles data_files(std::size_t count, std::size_t size, unsigned seed) {
  GameFiles files;
  for (std::size_t i = 0; i < count; ++i) {
    // Spreads the seeds so that files of different calls do not share one: with seed 11, part 4
    // uses 11 * 100003 + 4 = 1100037.
    files["data/part-" + std::to_string(i) + ".bin"] = content_of(size, seed * 100003u + static_cast<unsigned>(i));
  }
  return files;
}

void ReleaseSite::publish(const std::string& version, const GameFiles& files, const std::optional<Json>& launch) {
  Json manifest = Json::object();
  manifest["manifestVersion"] = 1;
  manifest["manifestId"] = manifest_id(version);
  manifest["gameVersion"] = version;
  manifest["channel"] = channel_;
  manifest["minimumLauncherVersion"] = "0.0.3";
  if (launch) manifest["launch"] = *launch;
  manifest["files"] = Json::array();
  for (const auto& [path, content] : files) {
    const std::string digest = updater::sha256_hex(content);
    const fs::path stored = root_ / "content" / digest.substr(0, 2) / digest;
    if (!fs::exists(stored)) testing::write_file(stored, content);
    manifest["files"].push_back({{"path", path},
                                 {"url", "content/" + digest.substr(0, 2) + "/" + digest},
                                 {"size", content.size()},
                                 {"sha256", digest}});
  }
  Json deletes = Json::array();
  // Compares with the last publish only; on the first one previous_ is empty and so is the delete
  // list.
  for (const auto& [path, content] : previous_) {
    if (!files.contains(path)) deletes.push_back(path);
  }
  manifest["delete"] = deletes;
  const std::string text = manifest.dump(2);
  testing::write_file(root_ / "manifest.json", text);
  Json latest = {
      {"manifestId", manifest_id(version)}, {"version", version}, {"manifestSha256", updater::sha256_hex(text)}};
  if (key_) {
    // As the publisher signs it: the pointer names its channel.
    latest["channel"] = channel_;
    latest["sequence"] = ++sequence_;
    latest["expires"] = expires_.value_or(util::format_rfc3339(
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::days(30)));
    // Signs latest.dump(), the same text that is written below, so `latest` must not change after
    // this line.
    const auto signature = signing::sign(latest.dump(), *key_, "timestamp:0\tfile:latest.json\thashed").value();
    testing::write_file(root_ / "latest.json.minisig", signing::signature_file(signature, "test signature"));
  }
  // Written under another name and renamed, so a reader gets the old pointer or the new one, never
  // half of it.
  testing::write_file(root_ / "latest.json.tmp", latest.dump());
  fs::rename(root_ / "latest.json.tmp", root_ / "latest.json");
  previous_ = files;
}

GameFiles files_in(const fs::path& folder) {
  GameFiles found;
  if (!fs::exists(folder)) return found;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const auto relative = it->path().lexically_relative(folder).generic_string();
    if (relative == ".launcher" || relative.starts_with(".launcher/")) {
      // Keeps the walk out of the launcher's folder. The test is on the path from the top, so a
      // "data/.launcher" would still be listed.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    found[relative] = bytes.str();
  }
  return found;
}

}  // namespace morvane::e2e
