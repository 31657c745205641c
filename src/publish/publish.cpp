/*
 * Turns a scanned game folder into a release inside a site folder. publish_release drives the
 * work: it checks the options, finds the predecessor through published_manifest, hashes the files
 * and stores their distinct contents with run_parallel, adds chunks, builds the manifest, puts it
 * through self_check and then writes the documents, the release pointer last. The digests computed
 * early on are shared by the content store, the chunk store and the manifest, and are matched to
 * the game files by index. An error from one of these steps ends the run and is handed to the
 * caller.
 */
#include "publish/publish.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <system_error>

#include "engine/plan/verifier.hpp"
#include "engine/release/manifest.hpp"
#include "foundation/product.hpp"
#include "foundation/semver.hpp"
#include "foundation/task_pool.hpp"
#include "foundation/unicode.hpp"
#include "foundation/utf8.hpp"
#include "net/secure_url.hpp"
#include "net/url.hpp"
#include "platform/file_ops.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "publish/chunk_store.hpp"
#include "publish/content_store.hpp"
#include "publish/document_file.hpp"
#include "publish/manifest_writer.hpp"

namespace morvane::publish {

namespace {

namespace fs = std::filesystem;

// This name is reused from release to release, so its content changes, while the file named by
// own_manifest_path belongs to a single release.
constexpr std::string_view kCurrentManifestName = "manifest.json";
// Hashing and copying are bound by the disk; more jobs only add seeking.
constexpr std::size_t kParallelJobs = 4;
// The URL the self-check validates against when the site's own is unknown;
// only its folder matters, and relative file URLs resolve below it.
constexpr std::string_view kPlaceholderManifestUrl = "https://publisher.invalid/manifest.json";

// manifest_url_for builds the same file name for the public URL. The two formats must stay equal,
// or latest.json would point at a file that was not written.
fs::path own_manifest_path(const fs::path& site_dir, std::string_view manifest_id) {
  return site_dir / platform::path_from_utf8(fmt::format("manifest-{}.json", manifest_id));
}

// Identifiers this tool writes are safe file names; one from elsewhere is
// only used as a name when it is too.
bool usable_as_file_name(std::string_view manifest_id) {
  // The path rule alone is not enough: it also accepts nested paths such as "bin/game.dll", and an
  // id with a slash would lead into a subfolder of the site.
  return manifest_id.find('/') == std::string_view::npos && updater::is_safe_manifest_path(manifest_id);
}

// Runs job(0) … job(count - 1) on `pool`, kParallelJobs at a time. After
// the first failure no new index starts; that failure is the result.
Result<void> run_parallel(TaskPool& pool, std::size_t count, const std::function<Result<void>(std::size_t)>& job) {
  // Shared by the workers: `next` hands out each index once, and `failed` tells the others to stop
  // taking new ones. Both live in this frame and are captured by reference, so the function must
  // not return while a worker still runs.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&]() -> Result<void> {
    // With count = 5 and four workers, indexes 0 to 3 go out first and whoever finishes first
    // takes 4. After that each worker draws a number of 5 or more and leaves its loop.
    for (std::size_t i = next++; i < count && !failed; i = next++) {
      if (auto done = job(i); !done) {
        failed = true;
        return done;
      }
    }
    return {};
  };
  std::vector<std::future<Result<void>>> workers;
  // No more workers than jobs are started; with count = 0 there are none, and the result is
  // success.
  for (std::size_t i = 0; i < std::min(count, kParallelJobs); ++i) workers.push_back(pool.submit(worker));
  Result<void> outcome;
  // The loop goes on after a failure so that each future is joined before the locals above go
  // away. If several workers failed, the error kept is that of the first one in this list, which
  // need not be the earliest in time.
  for (auto& future : workers) {
    auto joined = join_task(future, "publish task");
    if (!joined && outcome) outcome = std::move(joined);
  }
  return outcome;
}

// Returns the trimmed text as the publisher wrote it, not a re-formatted version: " 1.4.0 "
// becomes "1.4.0". Parsing serves only to reject text that is no semantic version.
Result<std::string> checked_minimum_launcher(const std::optional<std::string>& given) {
  if (!given) return std::string(product::kVersion);
  const std::string_view text = util::trim_unicode_whitespace(*given);
  if (auto parsed = util::SemVer::parse(text); !parsed) {
    return std::unexpected(LauncherError::other(fmt::format("bad minimum launcher version {}: {}", *given, parsed.error().detail())));
  }
  return std::string(text);
}

Result<std::optional<std::string>> manifest_url_for(const std::optional<std::string>& public_url,
                                                    std::string_view manifest_id) {
  if (!public_url) return std::nullopt;
  std::string base = *public_url;
  // Resolving a relative name replaces whatever follows the last slash of the base. Without this,
  // a base ending in "/game" would lose "game" and the manifest URL would point one folder too
  // high.
  if (!base.ends_with('/')) base += '/';
  auto parsed = net::Url::parse(base);
  if (!parsed) return std::unexpected(LauncherError::other(fmt::format("bad public URL {}: {}", *public_url, parsed.error().detail())));
  auto resolved = parsed->resolve(fmt::format("manifest-{}.json", manifest_id));
  if (!resolved) return std::unexpected(LauncherError::other(fmt::format("bad public URL {}: {}", *public_url, resolved.error().detail())));
  // The launcher ignores a manifest URL it may not fetch; say so now.
  auto secure = net::parse_remote_url(resolved->text());
  if (!secure) return std::unexpected(secure.error());
  return secure->text();
}

// The launcher's own validation, run on what is about to be published. A
// minimum launcher version above this launcher's is the publisher's choice,
// so the rest is checked with that one requirement relaxed.
Result<void> self_check(ReleaseContent release, std::string_view bytes, const std::optional<std::string>& manifest_url) {
  // `release` is taken by value because the retry below changes it; the caller's content and the
  // bytes to be published keep the publisher's minimum version.
  auto url = net::Url::parse(manifest_url.value_or(std::string(kPlaceholderManifestUrl)));
  if (!url) return std::unexpected(std::move(url.error()));
  auto valid = updater::validate_manifest(bytes, *url);
  if (!valid && valid.error().kind() == LauncherError::Kind::LauncherTooOld) {
    release.minimum_launcher_version = std::string(product::kVersion);
    // The given bytes still hold the high minimum, so the document is rendered again from the
    // relaxed copy. A second failure is therefore about something else in the release and is
    // reported below.
    valid = updater::validate_manifest(manifest_document(release), *url);
  }
  if (!valid) {
    return std::unexpected(LauncherError::other(
        fmt::format("the launcher would refuse this release: {}", valid.error().message())));
  }
  return {};
}

}  // namespace

Result<std::optional<fs::path>> published_manifest(platform::FileOpsFactory& file_ops, const fs::path& site_dir) {
  const auto site_files = file_ops.confined_to(site_dir);
  const fs::path current = site_dir / kCurrentManifestName;
  const auto pointer_bytes = read_release_pointer(*site_files, site_dir);
  if (!pointer_bytes) return std::unexpected(pointer_bytes.error());
  // Without a pointer, a manifest.json that is a regular file counts as the published release;
  // otherwise this is a first release and the result is empty, not an error.
  if (!*pointer_bytes) {
    const auto metadata = site_files->file_metadata(current);
    if (metadata && metadata->type == platform::FileMetadata::Type::File) return std::optional<fs::path>(current);
    return std::optional<fs::path>();
  }
  auto pointer = updater::parse_latest_info(**pointer_bytes);
  if (!pointer) return std::unexpected(pointer.error());

  std::vector<fs::path> candidates;
  // The release's own file is tried first, since manifest.json may already hold a newer release if
  // an earlier run stopped before it replaced the pointer.
  if (usable_as_file_name(pointer->manifest_id)) candidates.push_back(own_manifest_path(site_dir, pointer->manifest_id));
  candidates.push_back(current);
  for (const auto& candidate : candidates) {
    const auto bytes = site_files->read_file(candidate);
    // A candidate that cannot be read is passed over, whatever the reason; the error at the end
    // covers the case where none matches.
    if (!bytes) continue;
    // An announced digest settles the match by itself, ignoring letter case in the hex. The
    // manifest id inside the file is compared only for a pointer that carries no digest.
    if (pointer->manifest_sha256) {
      if (util::equals_ignore_ascii_case(updater::sha256_hex(*bytes), *pointer->manifest_sha256)) {
        return std::optional<fs::path>(candidate);
      }
      continue;
    }
    // With exceptions turned off, malformed JSON gives a discarded value that is no object, so the
    // candidate simply fails to match.
    const Json document = Json::parse(*bytes, nullptr, false);
    const auto id = document.is_object() ? document.find("manifestId") : document.end();
    if (document.is_object() && id != document.end() && id->is_string() && *id == pointer->manifest_id) {
      return std::optional<fs::path>(candidate);
    }
  }
  return std::unexpected(LauncherError::other(fmt::format(
      "{} names manifest {}, which is not in {}; name the previous release's manifest explicitly",
      platform::path_to_utf8(site_dir / kLatestName), pointer->manifest_id, platform::path_to_utf8(site_dir))));
}

Result<PublishReport> publish_release(platform::FileOpsFactory& file_ops, TaskPool& pool, const GameFolder& game,
                                      const PublishOptions& options) {
  if (!game.refused.empty()) {
    return std::unexpected(LauncherError::other("the game folder holds paths a release cannot carry"));
  }
  if (game.files.empty()) return std::unexpected(LauncherError::other("the game folder holds no files"));
  // A signing request without a key would otherwise get a sequence and an expiry further down and
  // then be written by the unsigned path, which a null key selects.
  if (options.signing && !options.signing->key) return std::unexpected(LauncherError::other("signing needs a key"));
  const std::string version(util::trim_unicode_whitespace(options.version));
  if (version.empty()) return std::unexpected(LauncherError::other("the release needs a version"));
  auto minimum_launcher = checked_minimum_launcher(options.minimum_launcher_version);
  if (!minimum_launcher) return std::unexpected(minimum_launcher.error());
  if (!updater::is_safe_manifest_path(options.launch_executable)) {
    return std::unexpected(LauncherError::invalid_path(options.launch_executable));
  }
  // The comparison is exact, letter case included: "game.exe" is not found when the folder holds
  // "Game.exe".
  const bool has_executable = std::ranges::any_of(
      game.files, [&](const GameFile& file) { return file.path == options.launch_executable; });
  if (!has_executable) {
    return std::unexpected(LauncherError::other(
        fmt::format("the launch executable {} is not a file in the game folder", options.launch_executable)));
  }

  PublishReport report;
  std::random_device entropy;
  // One time stamp serves the manifest id, the pointer's expiry and its signature, so they agree
  // however long the hashing takes.
  const auto now = std::chrono::system_clock::now();
  report.manifest_id = new_manifest_id(version, now, entropy());
  report.manifest_path = own_manifest_path(options.site_dir, report.manifest_id);
  // Worked out before the files are hashed, so a bad public URL fails early and leaves the site
  // untouched.
  auto manifest_url = manifest_url_for(options.public_url, report.manifest_id);
  if (!manifest_url) return std::unexpected(manifest_url.error());

  PreviousRelease previous;
  std::optional<fs::path> previous_path = options.previous_manifest;
  // An explicit previous manifest skips the lookup entirely, which is the way out when
  // published_manifest cannot find what the pointer names.
  if (!previous_path) {
    auto published = published_manifest(file_ops, options.site_dir);
    if (!published) return std::unexpected(published.error());
    previous_path = *published;
  }
  if (previous_path) {
    // Named by the publisher: read wherever it is.
    std::error_code no_working_folder;
    // A bare name such as "old.json" has an empty parent path, which could not serve as the folder
    // to confine access to. Making it absolute supplies one; if that fails, the path is used as
    // given.
    fs::path previous_file = fs::absolute(*previous_path, no_working_folder);
    if (no_working_folder) previous_file = *previous_path;
    const auto bytes = file_ops.confined_to(previous_file.parent_path())->read_file(previous_file);
    if (!bytes) return std::unexpected(file_error(*previous_path, bytes.error()));
    auto read = read_previous_manifest(*bytes, platform::path_to_utf8(*previous_path));
    if (!read) return std::unexpected(read.error());
    previous = std::move(*read);
  }

  const auto site_files = file_ops.confined_to(options.site_dir);
  if (auto made = site_files->create_directories(options.site_dir); !made) {
    return std::unexpected(file_error(options.site_dir, made.error()));
  }

  // Hash every file, then store each distinct content once.
  std::vector<std::string> digests(game.files.size());
  const std::atomic<bool> never_cancelled{false};
  auto hashed = run_parallel(pool, game.files.size(), [&](std::size_t i) -> Result<void> {
    auto digest = updater::hash_file(*game.files_in_folder, game.files[i].source, never_cancelled);
    if (!digest) return std::unexpected(digest.error());
    digests[i] = std::move(*digest);
    return {};
  });
  if (!hashed) return std::unexpected(hashed.error());

  std::map<std::string, std::size_t> first_with_digest;
  // try_emplace keeps the first index for a digest. If files 0 and 2 have equal content, only 0
  // goes into `distinct`, and two workers do not store the same content at once.
  for (std::size_t i = 0; i < digests.size(); ++i) first_with_digest.try_emplace(digests[i], i);
  std::vector<std::size_t> distinct;
  for (const auto& [digest, index] : first_with_digest) distinct.push_back(index);
  // One char per flag, not vector<bool>, whose packed bits share storage: workers setting
  // neighbouring flags would race.
  std::vector<char> added(distinct.size(), 0);
  const ContentStore store(options.site_dir, *site_files, *game.files_in_folder);
  auto stored = run_parallel(pool, distinct.size(), [&](std::size_t k) -> Result<void> {
    const auto& file = game.files[distinct[k]];
    auto was_added = store.store(file.source, digests[distinct[k]], file.size, file.path);
    if (!was_added) return std::unexpected(was_added.error());
    added[k] = *was_added ? 1 : 0;
    return {};
  });
  if (!stored) return std::unexpected(stored.error());
  // The totals are added up here, after the workers have been joined, so the report needs no
  // synchronisation. Content the store already had is not counted.
  for (std::size_t k = 0; k < distinct.size(); ++k) {
    if (added[k]) {
      ++report.stored_files;
      report.stored_bytes += game.files[distinct[k]].size;
    }
  }

  // Chunk indexes and the pack of new chunks, before the manifest that
  // names the store.
  std::vector<ChunkedFile> chunked;
  for (std::size_t i = 0; i < game.files.size(); ++i) {
    chunked.push_back({game.files[i].source, digests[i], game.files[i].size, game.files[i].path});
  }
  std::vector<ChunkedFile> known;
  // Files of the previous release are described by its manifest alone, so their source path stays
  // empty; the digest and size identify the content. On a first release the list is empty.
  for (const ReleaseFile& file : previous.files) known.push_back({{}, file.sha256, file.size, file.path});
  const ChunkStore chunk_store(options.site_dir, *site_files, *game.files_in_folder);
  auto chunk_report = chunk_store.add(chunked, known);
  if (!chunk_report) return std::unexpected(chunk_report.error());
  report.chunks = *chunk_report;

  ReleaseContent release;
  release.manifest_id = report.manifest_id;
  release.game_version = version;
  release.channel = options.channel;
  release.minimum_launcher_version = *minimum_launcher;
  release.launch.executable = options.launch_executable;
  for (std::size_t i = 0; i < game.files.size(); ++i) {
    release.files.push_back(ReleaseFile{game.files[i].path, digests[i], game.files[i].size});
    report.total_bytes += game.files[i].size;
  }
  report.file_count = release.files.size();
  release.delete_paths = delete_list(previous, release.files);
  // The chunk store is named in the manifest only when at least one file reaches kChunkedFileSize;
  // a release of smaller files leaves both members unset.
  if (std::ranges::any_of(release.files, [](const ReleaseFile& file) { return file.size >= kChunkedFileSize; })) {
    release.chunk_store = std::string(kChunkStoreFolder);
    release.chunked_file_size = kChunkedFileSize;
  }
  report.delete_paths = release.delete_paths;

  // These exact bytes are checked, hashed into the pointer and written under both manifest names.
  // Rendering or changing them again after this point could break the announced digest.
  const std::string manifest = manifest_document(release);
  if (auto checked = self_check(release, manifest, *manifest_url); !checked) return std::unexpected(checked.error());
  PointerContent pointer_content{.manifest_id = report.manifest_id,
                                 .version = version,
                                 .channel = options.channel.empty() ? std::string(updater::kDefaultChannel)
                                                                    : options.channel,
                                 .manifest_url = *manifest_url,
                                 .manifest_sha256 = updater::sha256_hex(manifest),
                                 .minimum_launcher_version = *minimum_launcher};
  if (options.signing) {
    // Must run before latest.json is replaced, because the new sequence is counted from the one in
    // that file.
    auto promise = next_pointer_promise(*site_files, options.site_dir, options.signing->lifetime, now);
    if (!promise) return std::unexpected(promise.error());
    pointer_content.sequence = promise->sequence;
    pointer_content.expires = promise->expires;
    report.promise = std::move(*promise);
  }
  const std::string pointer = latest_document(pointer_content);

  // replace_document would overwrite an existing file, but a release's own manifest must stay as
  // it was published, so a clash of ids stops the run before a document is written.
  if (site_files->file_metadata(report.manifest_path)) {
    return std::unexpected(
        LauncherError::other(fmt::format("{} exists already", platform::path_to_utf8(report.manifest_path))));
  }
  if (auto written = replace_document(*site_files, report.manifest_path, manifest, report.manifest_id); !written) {
    return std::unexpected(written.error());
  }
  // Follows the release's own manifest: if the run stops after this step, the old pointer still
  // names the old release, whose own file is intact.
  if (auto written = replace_document(*site_files, options.site_dir / kCurrentManifestName, manifest, report.manifest_id);
      !written) {
    return std::unexpected(written.error());
  }
  // The pointer is borrowed from the options, which outlive the call; null makes
  // write_release_pointer remove an old signature instead of making one.
  const signing::SecretKey* key = options.signing ? options.signing->key.get() : nullptr;
  if (auto written = write_release_pointer(*site_files, options.site_dir, pointer, key, now, report.manifest_id);
      !written) {
    return std::unexpected(written.error());
  }
  return report;
}

}  // namespace morvane::publish
