/*
 * Fetches a release into a file beside the executable, proves its size and digest, then swaps it
 * in with two renames. Download receives the transfer's callbacks and carries the shared state:
 * the open file, the running hash, the byte count and the reason for stopping. The steps run in a
 * fixed order of transfer, flush, close, verify, make executable and swap, and the first failure
 * skips the rest. install_launcher_update then removes the new file if this run created it.
 */
#include "launcher/selfupdate/install.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/log.hpp"
#include "foundation/sha256.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/selfupdate/files.hpp"
#include "net/http_client.hpp"
#include "net/request.hpp"
#include "net/status_phrase.hpp"
#include "platform/file_ops.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"

namespace morvane::selfupdate {

namespace {

namespace fs = std::filesystem;


using util::Sha256;

// Names the folder rather than the file, because creating and renaming files depends on access to
// the folder.
LauncherError cannot_write(const fs::path& executable, const std::error_code& error) {
  return LauncherError::self_update(fmt::format("cannot write to {} ({}). Download the new launcher by hand",
                                                platform::path_to_utf8(executable.parent_path()),
                                                describe_error(error)));
}

/// One download of the release into the new file. The file is created
/// only when the final answer is a success, so an error page never lands
/// beside the executable.
struct Download final : net::Receiver {
  Download(platform::FileOps& files_, const LauncherRelease& release_, const fs::path& executable_, EventSink& sink_)
      : files(files_), release(release_), executable(executable_), new_file(new_file_for(executable_)), sink(sink_) {}

  // These references are borrowed for the length of one install_launcher_update call; a Download
  // must not outlive it.
  platform::FileOps& files;
  const LauncherRelease& release;
  const fs::path& executable;
  fs::path new_file;
  EventSink& sink;

  std::optional<platform::WritableFile> file;
  // Stays true after `file` is closed, so the clean-up still knows that the new file came from
  // this run.
  bool file_created = false;
  Sha256 hash;
  std::uint64_t received = 0;
  /// Why we stopped the transfer ourselves.
  std::optional<LauncherError> stopped;

  // Each path that returns false here or in on_body must set `stopped` first, because transfer
  // dereferences it when the outcome is Stopped.
  bool on_success(const net::Response&) override {
    auto opened = files.open_for_writing(new_file, platform::WritableFile::Mode::Truncate);
    if (!opened) {
      stopped = cannot_write(executable, opened.error());
      return false;
    }
    file = std::move(*opened);
    file_created = true;
    return true;
  }

  bool on_body(std::string_view chunk) override {
    // `received` never exceeds the announced size, so the subtraction cannot wrap. With 100 bytes
    // announced and 90 received, a chunk of 10 passes and one of 11 is refused before any of it is
    // written.
    if (chunk.size() > release.size - received) {
      stopped = LauncherError::self_update("the download is larger than announced");
      return false;
    }
    // Counted and hashed before the write; if the write fails the transfer stops, so the totals
    // running ahead of the file do no harm.
    received += chunk.size();
    hash.update(chunk);
    if (auto written = file->write(chunk); !written) {
      stopped = LauncherError::from_file_error(written.error());
      return false;
    }
    sink.emit(events::kSelfUpdate, events::self_update_payload(received, release.size));
    return true;
  }
};

/// Runs the GET, through its redirects, until the body of a success answer
/// has been written to the new file.
Result<void> transfer(net::HttpClient& client, Download& download) {
  auto request = net::Request::create(client, download.release.url, {}, download);
  if (!request) return std::unexpected(request.error());
  const net::Outcome outcome = request->perform();
  switch (outcome.ending) {
    case net::Ending::Complete:
      return {};
    case net::Ending::Stopped:
      // Set by the callback that returned false, which makes this the precise cause rather than a
      // general network error.
      return std::unexpected(std::move(*download.stopped));
    case net::Ending::Answered:
      return std::unexpected(
          LauncherError::self_update(fmt::format("server answered {}", net::describe_status(outcome.status))));
    case net::Ending::Failed:
    case net::Ending::Unstarted:
      break;
  }
  return std::unexpected(LauncherError::network(outcome.failure));
}

/// Download, flush and verify; the new file holds exactly the release's
/// bytes when this succeeds.
Result<void> download_verified(net::HttpClient& client, Download& download) {
  if (auto done = transfer(client, download); !done) return done;
  if (!download.file) {
    // A success answer always opens the file; this only guards the logic.
    return std::unexpected(LauncherError::self_update("the download failed verification"));
  }
  // Flushed before the swap, so that the renames do not put a file in place whose contents have
  // not reached the disk.
  if (auto synced = download.file->sync_to_disk(); !synced) {
    return std::unexpected(LauncherError::from_file_error(synced.error()));
  }
  // Closes the file before it is made executable and renamed; some systems refuse to rename a file
  // that is still open.
  download.file.reset();
  const LauncherRelease& release = download.release;
  // Tested before the digest so that a short transfer gets a clearer message, such as "download
  // incomplete (900 of 1000 bytes)". Too many bytes were already refused in on_body.
  if (download.received != release.size) {
    return std::unexpected(LauncherError::self_update(
        fmt::format("download incomplete ({} of {} bytes)", download.received, release.size)));
  }
  // A plain text comparison, which relies on vet_latest_launcher having lower-cased the announced
  // digest.
  if (download.hash.hex() != release.sha256) {
    return std::unexpected(LauncherError::self_update("the download failed verification"));
  }
  return {};
}

std::uint64_t unix_ms_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

/// Puts the verified new file in place of the executable.
Result<void> swap(platform::FileOps& files, const fs::path& executable, const fs::path& new_file) {
  const fs::path old_file = old_file_for(executable);
  if (files.link_metadata(old_file)) {
    // An old file that is still in use may resist deletion yet allow a rename. Moving it to a name
    // such as "app.old-1700000000000" frees the fixed name, and clean_up_leftovers finds it later
    // by its prefix. If both attempts fail, the next rename decides the outcome.
    if (!files.remove_file(old_file)) (void)files.rename_replace(old_file, aside_file_for(executable, unix_ms_now()));
  }
  // Once this succeeds, nothing stands at the executable's path until the second rename, so no
  // other work belongs between the two.
  if (auto moved = files.rename_replace(executable, old_file); !moved) {
    return std::unexpected(cannot_write(executable, moved.error()));
  }
  if (auto moved = files.rename_replace(new_file, executable); !moved) {
    (void)files.rename_replace(old_file, executable);
    // Reports the error of the failed second move; the result of putting the executable back is
    // not reported.
    return std::unexpected(cannot_write(executable, moved.error()));
  }
  return {};
}

}  // namespace

Result<void> install_launcher_update(net::HttpClient& client, platform::FileOpsFactory& file_ops,
                                     const LauncherRelease& release, const fs::path& executable, EventSink& sink) {
  // Every change is made inside the executable's own folder.
  const auto files = file_ops.confined_to(executable.parent_path());
  Download download(*files, release, executable, sink);
  auto installed = download_verified(client, download);
  if (installed) {
    // Downloaded files carry no execute permission on every system.
    if (auto runnable = files->make_executable(download.new_file); !runnable) {
      installed = std::unexpected(LauncherError::from_file_error(runnable.error()));
    }
  }
  if (installed) installed = swap(*files, executable, download.new_file);
  if (!installed) {
    // Closes the handle first, since a failed transfer leaves it open and an open file cannot be
    // deleted on every system.
    download.file.reset();
    if (download.file_created) (void)files->remove_file(download.new_file);
    return installed;
  }
  log::info(log::target::kSelfUpdate, "launcher {} installed at {}", release.version.to_string(),
            platform::path_to_utf8(executable));
  return {};
}

}  // namespace morvane::selfupdate
