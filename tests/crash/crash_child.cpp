// The child of the crash test: brings an install folder to a release the
// way an update does (plan, download, mark, install, record, clear) and is
// killed by the test at random moments.
//
// Usage: crash_child INSTALL_DIR MANIFEST_FILE MANIFEST_URL [KILL_AT]
// MANIFEST_FILE holds the manifest's bytes as published at MANIFEST_URL; the
// files are downloaded from the server behind that URL.
// Writes one line "ready" to standard output once it starts its work, so the
// test can aim its kill at the work rather than at process start.
// KILL_AT aims the kill at one file operation instead: the child kills
// itself just before it.
//   placing:N  the Nth rename of a staged file into the game folder
//   marker:N   the Nth operation on the applying marker's names

#include <csignal>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/download/downloader.hpp"
#include "engine/install/install_guards.hpp"
#include "engine/install/install_layout.hpp"
#include "engine/install/installed_state_reader.hpp"
#include "engine/install/installed_state_recorder.hpp"
#include "engine/install/installer.hpp"
#include "engine/plan/planner.hpp"
#include "engine/release/manifest.hpp"
#include "foundation/task_pool.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "platform/platform.hpp"
#include "support/faulty_file_ops.hpp"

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
  void phase(contract::Phase) override {}
  void scan(std::uint64_t, std::uint64_t) override {}
  void progress(const ProgressRecord&) override {}
  void speed(const SpeedRecord&) override {}
};

/// Kills the process just before the operation KILL_AT names.
bool aim_kill(testing::FaultyFileOps& files, const fs::path& install_dir, const std::string& kill_at) {
  const auto colon = kill_at.find(':');
  if (colon == std::string::npos) return false;
  const std::string what = kill_at.substr(0, colon);
  const auto count = std::make_shared<std::atomic<int>>(std::stoi(kill_at.substr(colon + 1)));
  const auto die_on_the_last = [count] {
    if (--*count == 0) std::raise(SIGKILL);
  };
  const fs::path staging = InstallLayout(install_dir).staging_dir;
  if (what == "placing") {
    // A staged file leaving the staging folder, not a partial file taking
    // its staged name inside it.
    const auto from_staging = [staging](const fs::path& path) {
      const fs::path relative = path.lexically_relative(staging);
      return !relative.empty() && *relative.begin() != ".." && path.extension() != ".part";
    };
    // Placed without a flush of each: the game folders are flushed once all
    // are in place.
    files.add({.op = testing::FileOp::RenameUnflushed, .path_matches = from_staging, .hook = die_on_the_last});
    return true;
  }
  if (what == "marker") {
    const auto on_marker = [](const fs::path& path) { return path.filename().string().starts_with("applying"); };
    for (const auto op : {testing::FileOp::OpenForWriting, testing::FileOp::Write, testing::FileOp::FlushFile,
                          testing::FileOp::Rename, testing::FileOp::RemoveFile}) {
      files.add({.op = op, .path_matches = on_marker, .hook = die_on_the_last});
    }
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return fail("usage: crash_child INSTALL_DIR MANIFEST_FILE MANIFEST_URL [KILL_AT]");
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
  testing::FaultyFileOps files(install_dir);
  if (argc == 5 && !aim_kill(files, install_dir, argv[4])) return fail("bad KILL_AT");
  for (const auto& folder : {install_dir, layout.staging_dir}) {
    if (auto made = files.create_directories(folder); !made) return fail("cannot make " + folder.string());
  }
  const std::atomic<bool> cancel{false};
  SilentSink sink;
  Runtime runtime;
  const auto installed = load_state(files, install_dir);
  auto plan = plan_update({.install_dir = install_dir,
                           .release = **release,
                           .installed = installed ? &*installed : nullptr,
                           .cancel = cancel,
                           .progress = sink,
                           .files = files,
                           .blocking = runtime.blocking});
  if (!plan) return fail(plan.error().message());
  auto clients = net::HttpClients::build();
  if (!clients) return fail(clients.error().message());
  DownloadOptions options;
  options.client = clients->downloads.get();
  options.files = &files;
  options.blocking = &runtime.blocking;
  if (auto downloaded = download_all(plan->items, layout.staging_dir, options, sink, cancel); !downloaded) {
    return fail(downloaded.error().message());
  }
  const GameManifest& manifest = (*release)->manifest;
  if (auto marked = mark_applying(files, install_dir, manifest.manifest_id); !marked) {
    return fail(marked.error().message());
  }
  if (auto done = install_plan(install_dir, *plan, files); !done) return fail(done.error().message());
  if (auto recorded = record_state(files, install_dir, manifest); !recorded) return fail(recorded.error().message());
  clear_applying(files, install_dir);
  (void)files.remove_tree(layout.staging_dir);
  return 0;
}
