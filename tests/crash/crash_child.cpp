// The child of the crash test: brings an install folder to a release the
// way an update does (plan, download, mark, install, record, clear) and is
// killed by the test at random moments.
//
// Usage: crash_child INSTALL_DIR MANIFEST_FILE MANIFEST_URL
// MANIFEST_FILE holds the manifest's bytes as published at MANIFEST_URL; the
// files are downloaded from the server behind that URL.
// Writes one line "ready" to standard output once it starts its work, so the
// test can aim its kill at the work rather than at process start.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/net/http_client.hpp"
#include "core/net/url.hpp"
#include "core/updater/downloader.hpp"
#include "core/updater/installed_state.hpp"
#include "core/updater/installer.hpp"
#include "core/updater/manifest.hpp"
#include "core/updater/planner.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;
using namespace morvane;
using namespace morvane::updater;

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "crash_child: %s\n", what.c_str());
  return 1;
}

class SilentSink final : public ProgressSink {
 public:
  void phase(std::string_view) override {}
  void scan(std::uint64_t, std::uint64_t) override {}
  void progress(const ProgressRecord&) override {}
  void speed(const SpeedRecord&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: crash_child INSTALL_DIR MANIFEST_FILE MANIFEST_URL");
  const fs::path install_dir = argv[1];
  auto bytes = platform::read_file(argv[2]);
  if (!bytes) return fail("cannot read the manifest");
  auto manifest_url = net::Url::parse(argv[3]);
  if (!manifest_url) return fail("bad manifest URL: " + manifest_url.error().detail());
  auto release = validate_manifest(*bytes, *manifest_url);
  if (!release) return fail(release.error().message());

  std::fputs("ready\n", stdout);
  std::fflush(stdout);

  const InstallLayout layout(install_dir);
  const std::atomic<bool> cancel{false};
  SilentSink sink;
  const auto installed = load_state(install_dir);
  auto plan = plan_update({install_dir, **release, installed ? &*installed : nullptr, false, cancel, sink});
  if (!plan) return fail(plan.error().message());
  auto clients = net::HttpClients::build();
  if (!clients) return fail(clients.error().message());
  DownloadOptions options;
  options.client = clients->downloads.get();
  if (auto downloaded = download_all(plan->items, layout.staging_dir, options, sink, cancel); !downloaded) {
    return fail(downloaded.error().message());
  }
  const GameManifest& manifest = (*release)->manifest;
  if (auto marked = mark_applying(install_dir, manifest.manifest_id); !marked) return fail(marked.error().message());
  if (auto done = install_plan(install_dir, *plan); !done) return fail(done.error().message());
  if (auto recorded = record_state(install_dir, manifest); !recorded) return fail(recorded.error().message());
  clear_applying(install_dir);
  std::error_code ignored;
  fs::remove_all(layout.staging_dir, ignored);
  return 0;
}
