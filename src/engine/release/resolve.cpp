/*
 * Turns a release source into one Resolution by looping over fetch, proof and choice, with at most
 * one repeat. Each round fetches the pointer, checks its signature and promises when keys are
 * required, then tries the cheap answers (quick check, cached release) before it downloads a
 * manifest, compares its digest and validates it. A refused signature and a digest mismatch share
 * a single retry flag. The quick check spreads file lookups over the blocking pool and joins every
 * job it started before returning; when it cannot run, resolution carries on with the manifest.
 */
#include "engine/release/resolve.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/install/install_guards.hpp"
#include "engine/plan/verifier.hpp"
#include "engine/release/signed_pointer.hpp"
#include "engine/signing/published_signature.hpp"
#include "foundation/log.hpp"
#include "foundation/task_pool.hpp"
#include "foundation/unicode.hpp"
#include "net/fetch_document.hpp"
#include "net/secure_url.hpp"

namespace morvane::updater {

namespace {

constexpr std::chrono::seconds kLatestTimeLimit{15};
constexpr std::chrono::seconds kManifestTimeLimit{120};

// latest.json as fetched: its address, bytes and parsed content.
struct Pointer {
  // The signature check is given this address along with the bytes.
  net::Url url;
  // Kept as received: the signature is checked against these bytes, not against the parsed info.
  std::string bytes;
  LatestInfo info;
};

// latest.json: absent when switched off or not published (404).
Result<std::optional<Pointer>> fetch_latest(net::HttpClient& documents, const ReleaseSource& source) {
  if (!source.latest_url) return std::optional<Pointer>();
  auto url = net::parse_remote_url(*source.latest_url);
  if (!url) return std::unexpected(url.error());
  auto body = net::fetch_document(documents, *url, kLatestTimeLimit);
  if (!body) return std::unexpected(body.error());
  // An error in the outer Result ends the resolution; an empty optional means only that no pointer
  // is published, which the caller accepts when no keys are required.
  if (!*body) return std::optional<Pointer>();
  auto latest = parse_latest_info(**body);
  if (!latest) return std::unexpected(latest.error());
  return std::optional<Pointer>(Pointer{std::move(*url), std::move(**body), std::move(*latest)});
}

// The pointer's own address wins, but one that parse_remote_url refuses is only logged and the
// configured address is used. A digest in the pointer is still compared with whatever that address
// returns.
Result<net::Url> manifest_url_for(const ReleaseSource& source, const std::optional<Pointer>& latest) {
  if (latest && latest->info.manifest_url) {
    auto announced = net::parse_remote_url(*latest->info.manifest_url);
    if (announced) return announced;
    log::warn(log::target::kUpdater, "ignoring manifestUrl from latest.json: {}", announced.error().message());
  }
  return net::parse_remote_url(source.manifest_url);
}

// The calling thread takes no blocks itself; it submits this many jobs and waits.
constexpr std::size_t kQuickCheckJobs = 4;
// Files a job takes at a time: few enough that the jobs end together, many
// enough that taking them costs nothing.
constexpr std::size_t kQuickCheckBlock = 256;

// The quick check's rule for one file whose time was recorded.
bool file_matches(platform::FileOps& files, const std::filesystem::path& install_dir, const FileStamps::Stamp& stamp) {
  // The path comes from the recorded state, so it is checked before it is joined to the install
  // directory; a refused path counts as a difference.
  auto relative = safe_relative_path(stamp.path);
  if (!relative) return false;
  auto metadata = files.lookup_metadata(install_dir / *relative);
  return metadata && metadata->size == stamp.size && metadata->mtime_ns == stamp.mtime_ns;
}

// Runs the quick check; one that cannot run counts as not matching, and the
// manifest decides instead.
bool quick_check_passes(const ResolveInputs& inputs) {
  try {
    // Holds stamps built here, for a caller that passed none. It is declared outside the
    // conditional so that the reference below stays valid until the check returns. Without stamps,
    // inputs.installed must not be null; resolve_release tests that first.
    std::optional<FileStamps> own;
    const FileStamps& stamps = inputs.stamps != nullptr ? *inputs.stamps : own.emplace(inputs.installed->files);
    return files_match_state(inputs.files, inputs.install_dir, stamps, inputs.blocking);
  } catch (const std::exception& error) {
    log::warn(log::target::kUpdater, "the quick check could not run ({}); checking against the manifest", error.what());
  } catch (...) {
    log::warn(log::target::kUpdater, "the quick check could not run; checking against the manifest");
  }
  return false;
}

}  // namespace

Result<Resolution> resolve_release(const ResolveInputs& inputs) {
  platform::FileOps& files = inputs.files;
  const auto keys = signing::TrustedKeys::from_texts(inputs.source.release_keys);
  const ReleaseSequences accepted = inputs.installed != nullptr ? inputs.installed->release_sequences : ReleaseSequences{};
  std::optional<std::uint64_t> highest_accepted;
  // Stays empty for a channel with no recorded sequence, and then a pointer with any positive
  // sequence is new enough.
  if (auto found = accepted.find(inputs.source.channel); found != accepted.end()) highest_accepted = found->second;
  // One flag for both reasons to repeat: a signature refused in the first round and a digest
  // mismatch in the second end with manifest_changed, not with a third round.
  bool asked_again = false;
  for (;;) {
    auto latest = fetch_latest(inputs.documents, inputs.source);
    if (!latest) return std::unexpected(latest.error());

    // Starts again from the accepted sequences in each round, so a pointer dropped by a retry
    // leaves no trace in the result.
    ReleaseSequences release_sequences = accepted;
    if (keys.required()) {
      // Without a signed pointer nothing ties the manifest to the publisher.
      if (!*latest) {
        return std::unexpected(LauncherError::invalid_manifest(
            "latest.json: releases must be signed, and no release pointer is published"));
      }
      const Pointer& pointer = **latest;
      auto verdict = signing::check_published_signature(inputs.documents, pointer.url, pointer.bytes, keys,
                                                        kLatestTimeLimit);
      // An outer error ends the resolution at once; only a refusal, the inner error, is worth
      // asking again for.
      if (!verdict) return std::unexpected(verdict.error());
      if (!*verdict) {
        const std::string& reason = verdict->error().reason;
        log::warn(log::target::kUpdater, "latest.json refused: {}", reason);
        if (asked_again) return std::unexpected(LauncherError::invalid_manifest("latest.json: " + reason));
        // The publisher replaces the signature first and the pointer last:
        // an old pointer beside a new signature means a publish is under way.
        asked_again = true;
        log::info(log::target::kUpdater, "a publish may be under way; asking again");
        continue;
      }
      auto promises = check_signed_pointer(pointer.info, inputs.source.channel, highest_accepted,
                                           std::chrono::system_clock::now());
      if (!promises) return std::unexpected(promises.error());
      // With 7 accepted, a pointer at 9 records 9 and one at 7 keeps 7; one at 5 was refused just
      // above. Entries of other channels stay as they were.
      release_sequences[inputs.source.channel] =
          std::max(pointer.info.sequence.value_or(0), highest_accepted.value_or(0));
    }

    if (*latest) {
      const LatestInfo& info = (*latest)->info;
      // Comes before both shortcuts, so a launcher below the minimum is refused even when the
      // installation or the cached release is current.
      if (info.minimum_launcher_version) {
        if (auto ok = check_minimum_launcher_version(*info.minimum_launcher_version); !ok) {
          return std::unexpected(ok.error());
        }
      }
      log::info(log::target::kUpdater, "published: {} ({})", info.version.value_or("?"), info.manifest_id);

      // The order matters for cost: flags and ids are compared first, and the recorded files are
      // looked up only when everything else agrees. An applying marker rules out the "current"
      // answer even when the ids match.
      if (inputs.allow_quick_check && inputs.installed != nullptr &&
          inputs.installed->manifest_id == info.manifest_id && !applying_marker_present(files, inputs.install_dir) &&
          quick_check_passes(inputs)) {
        return Resolution{.outcome = CurrentRelease{info}, .release_sequences = std::move(release_sequences)};
      }
      if (inputs.cached && inputs.cached->manifest_id == info.manifest_id) {
        if (keys.required()) {
          // The cached release was validated in an earlier resolution, so its channel is compared
          // again with the pointer fetched now.
          if (auto agrees = check_manifest_channel(inputs.cached->manifest, info); !agrees) {
            return std::unexpected(agrees.error());
          }
        }
        return Resolution{.outcome = inputs.cached, .release_sequences = std::move(release_sequences)};
      }
    }

    auto manifest_url = manifest_url_for(inputs.source, *latest);
    if (!manifest_url) return std::unexpected(manifest_url.error());
    auto body = net::fetch_document(inputs.documents, *manifest_url, kManifestTimeLimit);
    if (!body) return std::unexpected(body.error());
    // Unlike a missing pointer, a missing manifest is an error.
    if (!*body) return std::unexpected(LauncherError::not_found(manifest_url->text()));
    const std::string& bytes = **body;

    // Hashes the bytes before they are parsed. With keys required the digest is always present
    // here, because check_signed_pointer refuses a pointer without one; this comparison extends
    // the signature to the manifest.
    if (*latest && (*latest)->info.manifest_sha256) {
      const std::string& expected = *(*latest)->info.manifest_sha256;
      const std::string actual = sha256_hex(bytes);
      if (!util::equals_ignore_ascii_case(actual, expected)) {
        log::warn(log::target::kManifest, "manifest sha256 {} does not match latest.json ({})", actual, expected);
        if (asked_again) return std::unexpected(LauncherError::manifest_changed());
        asked_again = true;
        log::info(log::target::kUpdater, "a publish happened during the check; asking again");
        continue;
      }
    }

    auto release = validate_manifest(bytes, *manifest_url);
    if (!release) return std::unexpected(release.error());
    // The pointer's signature covers its channel; the manifest, tied to it
    // by its digest, must belong to the same one.
    if (keys.required()) {
      // A pointer is present here: with keys required, a round without one has already returned.
      if (auto agrees = check_manifest_channel((*release)->manifest, (*latest)->info); !agrees) {
        return std::unexpected(agrees.error());
      }
    }
    return Resolution{.outcome = std::move(*release), .release_sequences = std::move(release_sequences)};
  }
}

// Jobs claim blocks from a shared counter. With 600 stamps they get 0 to 255, 256 to 511 and 512
// to 599, and the next claim, 768, ends its job. With no stamps the first claim of each job
// already lies past the end, so the result is true.
bool files_match_state(platform::FileOps& files, const std::filesystem::path& install_dir, const FileStamps& stamps,
                       TaskPool& blocking) {
  // A file without a recorded time cannot be compared, so the answer is no before a job is
  // started.
  if (stamps.any_untimed()) return false;
  std::atomic<bool> differs{false};
  std::atomic<std::size_t> next{0};
  auto job = [&] {
    // Read between blocks only, so the other jobs may finish the block they hold after a
    // difference is found. Relaxed order is enough, as the flag guards no other data.
    while (!differs.load(std::memory_order_relaxed)) {
      const std::size_t first = next.fetch_add(kQuickCheckBlock, std::memory_order_relaxed);
      if (first >= stamps.size()) return;
      const std::size_t last = std::min(first + kQuickCheckBlock, stamps.size());
      for (std::size_t i = first; i < last; ++i) {
        if (!file_matches(files, install_dir, stamps[i])) {
          differs.store(true, std::memory_order_relaxed);
          return;
        }
      }
    }
  };
  // Every job refers to what lives here, so each one started is waited for,
  // whatever ended another.
  std::vector<std::future<void>> jobs;
  // Reserved before the first submit: if the vector had to grow and threw, the future of a job
  // already running would be lost, and with it the means to wait for that job.
  jobs.reserve(kQuickCheckJobs);
  std::exception_ptr failure;
  try {
    for (std::size_t i = 0; i < kQuickCheckJobs; ++i) jobs.push_back(blocking.submit(job));
  } catch (...) {
    failure = std::current_exception();
    // Makes the jobs already started stop early; the value is not returned, since the failure is
    // rethrown below.
    differs.store(true);
  }
  for (auto& started : jobs) {
    try {
      started.get();
    } catch (...) {
      // Keeps the first failure and goes on waiting for the remaining jobs.
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return !differs.load();
}

}  // namespace morvane::updater
