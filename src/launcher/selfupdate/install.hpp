#pragma once
// Downloading a vetted launcher release and swapping it in for the running
// executable.

#include <filesystem>
#include <optional>

#include "foundation/error.hpp"
#include "launcher/events.hpp"
#include "launcher/selfupdate/launcher_release.hpp"
#include "net/http_client.hpp"
#include "platform/file_ops.hpp"

namespace morvane::selfupdate {

/// Downloads `release` through `client` (a client for downloads) into the
/// new file beside `executable`, hashing while it streams, and reports
/// launcher://self-update after every block written. Nothing is written
/// beyond the announced size. Only bytes whose size and SHA-256 match the
/// release are made executable and swapped in: the executable moves to the
/// old file and the download takes its place; a failed second move puts the
/// executable back.
///
/// Every change is made through operations from `file_ops` confined to the
/// executable's folder. Two installs must not run at once (they would write
/// the same new file): the caller keeps them one at a time.
///
/// On any failure the running executable stays in place and no new file is
/// left behind. Errors: self-update (status, size, digest, "cannot write
/// to {folder} (...)"), network (transfer failures, described without the
/// URL), and converted file errors for writes and flushes.
Result<void> install_launcher_update(net::HttpClient& client, platform::FileOpsFactory& file_ops,
                                     const LauncherRelease& release, const std::filesystem::path& executable,
                                     EventSink& sink);

}  // namespace morvane::selfupdate
