// The child of the crash test: brings an install folder to a release the
// way an update does (compare, stage, mark, install, record, clear) and is
// killed by the test at random moments.
//
// Usage: crash_child INSTALL_DIR RELEASE_DIR
// RELEASE_DIR holds the release's files and release.json:
//   {"manifestId": "...", "files": [{"path": "...", "size": N, "sha256": "..."}], "deletes": ["..."]}
// Writes one line "ready" to standard output once it starts touching files,
// so the test can aim its kill at the work rather than at process start.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "core/updater/installed_state.hpp"
#include "core/updater/installer.hpp"
#include "core/updater/plan.hpp"
#include "core/updater/verifier.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;
using namespace morvane;
using namespace morvane::updater;

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "crash_child: %s\n", what.c_str());
  return 1;
}

bool has_digest(const fs::path& path, const std::string& sha256, const std::atomic<bool>& cancel) {
  auto digest = hash_file(path, cancel);
  return digest && *digest == sha256;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: crash_child INSTALL_DIR RELEASE_DIR");
  const fs::path install_dir = argv[1];
  const fs::path release_dir = argv[2];
  auto text = platform::read_file(release_dir / "release.json");
  if (!text) return fail("cannot read release.json");
  const Json release = Json::parse(*text);

  std::fputs("ready\n", stdout);
  std::fflush(stdout);

  const InstallLayout layout(install_dir);
  const std::atomic<bool> cancel{false};
  GameManifest manifest;
  manifest.manifest_version = 1;
  manifest.manifest_id = release.at("manifestId").get<std::string>();
  manifest.game_version = "1.0.0";
  manifest.channel = "live";
  UpdatePlan plan;
  plan.manifest_id = manifest.manifest_id;

  // Plan: every file whose content is not the release's.
  for (const Json& file : release.at("files")) {
    ManifestFile entry{file.at("path").get<std::string>(), file.at("path").get<std::string>(),
                       file.at("size").get<std::uint64_t>(), file.at("sha256").get<std::string>(), false};
    manifest.files.push_back(entry);
    auto relative = safe_relative_path(entry.path);
    if (!relative) return fail(relative.error().message());
    if (has_digest(install_dir / *relative, entry.sha256, cancel)) continue;
    plan.items.push_back({entry.path, *relative, entry.url, entry.size, entry.sha256, PlanReason::Changed});
  }
  for (const Json& path : release.at("deletes")) plan.deletes.push_back(path.get<std::string>());

  // Stage: written under the partial name, renamed to the staged name only
  // when complete, as the downloader does.
  for (const PlanItem& item : plan.items) {
    const fs::path staged = staged_path(layout.staging_dir, item);
    if (has_digest(staged, item.sha256, cancel)) continue;
    auto bytes = platform::read_file(release_dir / item.relative_path);
    if (!bytes) return fail("cannot read release file " + item.path);
    const fs::path partial = partial_path(layout.staging_dir, item);
    if (!platform::create_directories(partial.parent_path())) return fail("cannot create staging folder");
    if (!platform::write_file_durably(partial, *bytes)) return fail("cannot write " + partial.string());
    if (!platform::rename_replace(partial, staged)) return fail("cannot rename " + partial.string());
  }

  if (auto marked = mark_applying(install_dir, manifest.manifest_id); !marked) return fail(marked.error().message());
  if (auto installed = install_plan(install_dir, plan); !installed) return fail(installed.error().message());
  if (auto recorded = record_state(install_dir, manifest); !recorded) return fail(recorded.error().message());
  clear_applying(install_dir);
  std::error_code ignored;
  fs::remove_all(layout.staging_dir, ignored);
  return 0;
}
