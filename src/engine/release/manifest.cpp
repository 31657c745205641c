#include "engine/release/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "engine/plan/verifier.hpp"
#include "foundation/log.hpp"
#include "foundation/product.hpp"
#include "foundation/semver.hpp"
#include "foundation/sha256.hpp"
#include "foundation/strict_json.hpp"
#include "foundation/unicode.hpp"
#include "foundation/utf8.hpp"
#include "net/secure_url.hpp"

namespace morvane::updater {

namespace {

/// The path rule, as safe_relative_path applies it where the path is used.
Result<void> check_path(std::string_view manifest_path) {
  if (!is_safe_manifest_path(manifest_path)) {
    return std::unexpected(LauncherError::invalid_path(std::string(manifest_path)));
  }
  return {};
}

/// The checks of one listed file other than the duplicate check, in their
/// order; the digest is lower-cased once accepted.
Result<void> check_file(ManifestFile& file) {
  if (auto path = check_path(file.path); !path) return path;
  if (!util::is_hex_digest(file.sha256)) {
    return std::unexpected(LauncherError::invalid_manifest(fmt::format("invalid sha256 for {}", file.path)));
  }
  util::ascii_lowercase_in_place(file.sha256);
  if (file.url.empty()) {
    return std::unexpected(LauncherError::invalid_manifest(fmt::format("missing url for {}", file.path)));
  }
  if (file.compressed) {
    return std::unexpected(LauncherError::invalid_manifest(
        fmt::format("{} is marked compressed, which this launcher does not support", file.path)));
  }
  return {};
}

/// The first file, in manifest order, that failed check_file().
struct FirstFileFailure {
  std::size_t index;
  LauncherError error;
};

// A signed pointer's sequence, expiry and channel are read leniently:
// launchers that check no signature ignore them, and a signed pointer
// without usable values is refused where signatures are checked.
LatestInfo decode_latest_info(const util::JsonObjectView& object) {
  return {.manifest_id = object.string("manifestId"),
          .version = object.optional_string("version"),
          .manifest_url = object.optional_string("manifestUrl"),
          .manifest_sha256 = object.optional_string("manifestSha256"),
          .minimum_launcher_version = object.optional_string("minimumLauncherVersion"),
          .sequence = object.lenient_positive_u64("sequence"),
          .expires = object.lenient_string("expires"),
          .channel = object.lenient_string("channel")};
}

// Members are read in the order written (so is the first fault found);
// texts are taken rather than copied, as a large manifest holds hundreds
// of thousands of files.
ManifestFile decode_file(const util::JsonObjectView& object) {
  return {.path = object.take_string("path"),
          .url = object.take_string("url"),
          .size = object.u64("size"),
          .sha256 = object.take_string("sha256"),
          .compressed = object.optional_boolean("compressed").value_or(false)};
}

/// A manifest decoded, and the first of its files that failed check_file().
struct DecodedManifest {
  GameManifest manifest;
  std::optional<FirstFileFailure> failure;
};

/// Decodes a manifest with its file list streamed (util::decode_json_streaming),
/// running check_file() on each file right after decoding it, while its
/// texts are still in the processor's cache (a large manifest spends more
/// time fetching 200,000 files' texts back than checking them). Decoding
/// faults still come first: the caller sees a check's failure only once the
/// whole document has decoded.
class ManifestDecoder {
 public:
  /// No file's entry takes fewer characters than this ({"path":"","url":"",
  /// "size":0,"sha256":""} and a comma).
  static constexpr std::size_t kSmallestFileText = 42;

  /// Room for as many files as a text of `text_size` bytes can list, so
  /// that the list never moves while it grows; what is never filled is
  /// never touched, and costs address space only.
  explicit ManifestDecoder(std::size_t text_size) { files_.reserve(text_size / kSmallestFileText + 1); }

  void element(std::string_view, const util::JsonView& item) {
    files_.push_back(decode_file(item.as_object()));
    if (failure_) return;
    if (auto checked = check_file(files_.back()); !checked) {
      failure_ = FirstFileFailure{.index = files_.size() - 1, .error = std::move(checked.error())};
    }
  }

  DecodedManifest finish(const util::JsonView& root) {
    const auto object = root.as_object();
    GameManifest manifest;
    manifest.manifest_version = object.u64("manifestVersion");
    manifest.manifest_id = object.string("manifestId");
    manifest.game_version = object.string("gameVersion");
    manifest.channel = object.optional_string("channel").value_or("");
    manifest.base_url = object.optional_string("baseUrl").value_or("");
    if (auto minimum = object.optional_string("minimumLauncherVersion")) {
      manifest.minimum_launcher_version = std::move(*minimum);
    }
    if (auto launch = object.optional_object("launch")) manifest.launch = read_launch_spec(*launch);
    object.array("files").for_each([&](util::JsonView item) { element({}, item); });
    manifest.files = std::move(files_);
    if (auto deletions = object.optional_array("delete")) {
      manifest.delete_paths.reserve(deletions->size());
      deletions->for_each([&](util::JsonView entry) { manifest.delete_paths.push_back(entry.as_string()); });
    }
    return {std::move(manifest), std::move(failure_)};
  }

 private:
  std::vector<ManifestFile> files_;
  std::optional<FirstFileFailure> failure_;
};

/// The lower-cased paths of a manifest's files, for the two letter-case
/// checks. A manifest lists up to hundreds of thousands of files, so this
/// is one flat open-addressing table of views rather than a node per path:
/// a path that is already lower-case ASCII (the common case) serves as its
/// own key, other paths are lowered into one shared buffer.
class LoweredPaths {
 public:
  /// Adds the paths of files[0, count) in order, stopping at the first one
  /// whose lower-cased form is already present. The files' paths must
  /// outlive this object and stay in place.
  LoweredPaths(const std::vector<ManifestFile>& files, std::size_t count)
      : slots_(std::bit_ceil(std::max<std::size_t>(2 * count, 16))) {
    constexpr std::size_t kOwn = static_cast<std::size_t>(-1);
    std::vector<std::pair<std::size_t, std::size_t>> spans(count, {kOwn, 0});
    for (std::size_t i = 0; i < count; ++i) {
      if (util::is_ascii_lowercase(files[i].path)) continue;
      const std::size_t start = lowered_.size();
      util::append_lowercase(files[i].path, lowered_);
      spans[i] = {start, lowered_.size() - start};
    }
    // Views into lowered_ are taken only now that it no longer grows.
    for (std::size_t i = 0; i < count; ++i) {
      const auto [start, size] = spans[i];
      const std::string_view key =
          start == kOwn ? std::string_view(files[i].path) : std::string_view(lowered_).substr(start, size);
      std::string_view& slot = slots_[slot_of(key)];
      if (!slot.empty()) {
        repeated_ = i;
        return;
      }
      slot = key;
    }
  }

  // Keys view into lowered_, whose characters may sit inside the object.
  LoweredPaths(const LoweredPaths&) = delete;
  LoweredPaths& operator=(const LoweredPaths&) = delete;

  /// The first file whose path repeated an earlier one in another letter
  /// case (or the same); the files after it were not added.
  std::optional<std::size_t> repeated() const { return repeated_; }

  /// Whether a path with the same lower-cased form as `path` was added.
  bool contains(std::string_view path) const {
    const std::string key = util::lowercase(path);
    return !slots_[slot_of(key)].empty();
  }

 private:
  // The slot holding `key`, or the free slot where it belongs. The table
  // is kept at most half full, so a free slot always exists. Keys are
  // never empty, as paths that passed the path rule are not.
  std::size_t slot_of(std::string_view key) const {
    const std::size_t mask = slots_.size() - 1;
    const std::size_t hash = std::hash<std::string_view>{}(key);
    std::size_t i = hash & mask;
    while (!slots_[i].empty() && slots_[i] != key) i = (i + 1) & mask;
    return i;
  }

  std::string lowered_;
  std::vector<std::string_view> slots_;  // an empty view marks a free slot
  std::optional<std::size_t> repeated_;
};

Result<net::Url> resolve_base_url(const GameManifest& manifest, const net::Url& manifest_url) {
  const std::string_view reference = manifest.base_url.empty() ? std::string_view("./") : manifest.base_url;
  auto resolved = manifest_url.resolve(reference);
  // Relative file URLs are taken below the base, not beside it. A query or
  // fragment on the base is kept, although resolving a file's relative url
  // replaces both; schemes without an authority are left alone, for the
  // secure-URL rule to refuse.
  if (resolved) resolved = resolved->as_folder();
  if (!resolved) {
    return std::unexpected(LauncherError::invalid_manifest(
        fmt::format("bad baseUrl {}: {}", manifest.base_url, resolved.error().detail())));
  }
  if (auto secure = net::ensure_secure_url(*resolved); !secure) return std::unexpected(secure.error());
  return std::move(*resolved);
}

/// Finishes the checks of the files, in manifest order, up to the first
/// one that failed check_file(): its failure stands unless an earlier file
/// repeats a path in another letter case. (Two names that differ only in
/// letter case are one file on a case-insensitive file system: the second
/// download would overwrite the first.) `lowered` holds the paths of the
/// files before the failed one.
Result<void> check_files(const std::vector<ManifestFile>& files, const std::optional<FirstFileFailure>& failure,
                         const LoweredPaths& lowered) {
  if (auto repeated = lowered.repeated()) {
    return std::unexpected(
        LauncherError::invalid_manifest(fmt::format("duplicate destination path {}", files[*repeated].path)));
  }
  if (failure) return std::unexpected(failure->error);
  return {};
}

/// Checks the delete entries and drops those naming a listed file, which
/// would otherwise be removed right after being installed.
Result<void> reduce_deletions(std::vector<std::string>& delete_paths, const LoweredPaths& files) {
  std::vector<std::string> kept;
  kept.reserve(delete_paths.size());
  for (std::string& path : delete_paths) {
    if (auto checked = check_path(path); !checked) return checked;
    if (files.contains(path)) {
      log::warn(log::target::kManifest, "manifest lists {} both as a file and for deletion; keeping the file", path);
      continue;
    }
    kept.push_back(std::move(path));
  }
  delete_paths = std::move(kept);
  return {};
}

Result<void> check_launch(const LaunchSpec& launch) {
  if (auto executable = check_path(launch.executable); !executable) return executable;
  if (launch.working_directory != ".") return check_path(launch.working_directory);
  return {};
}

}  // namespace

Result<LatestInfo> parse_latest_info(std::string_view bytes) {
  auto info = util::decode_json(bytes, [](util::JsonView root) { return decode_latest_info(root.as_object()); });
  if (!info) return std::unexpected(LauncherError::invalid_manifest("latest.json: " + info.error().detail()));
  return std::move(*info);
}

Result<void> check_minimum_launcher_version(std::string_view version_text) {
  auto minimum = util::SemVer::parse(util::trim_unicode_whitespace(version_text));
  if (!minimum) {
    return std::unexpected(LauncherError::invalid_manifest("bad minimumLauncherVersion: " + minimum.error().detail()));
  }
  static const util::SemVer launcher = util::SemVer::parse(product::kVersion).value();
  if (launcher < *minimum) return std::unexpected(LauncherError::launcher_too_old(minimum->to_string()));
  return {};
}

Result<std::shared_ptr<const ResolvedRelease>> validate_manifest(std::string_view bytes, const net::Url& manifest_url) {
  auto decoded = util::decode_json_streaming(bytes, {"files", util::StreamedMember::Kind::Array},
                                             [&] { return ManifestDecoder(bytes.size()); });
  if (!decoded) return std::unexpected(LauncherError::invalid_manifest("malformed JSON: " + decoded.error().detail()));
  GameManifest& manifest = decoded->manifest;
  const std::optional<FirstFileFailure>& file_failure = decoded->failure;

  if (manifest.manifest_version != 1) {
    return std::unexpected(LauncherError::unsupported_manifest_version(manifest.manifest_version));
  }
  if (auto supported = check_minimum_launcher_version(manifest.minimum_launcher_version); !supported) {
    return std::unexpected(supported.error());
  }
  if (util::trim_unicode_whitespace(manifest.manifest_id).empty()) {
    return std::unexpected(LauncherError::invalid_manifest("missing manifestId"));
  }
  if (manifest.files.empty()) return std::unexpected(LauncherError::invalid_manifest("no files listed"));

  // Refers to the files' paths, which stay in place from here on.
  const LoweredPaths lowered(manifest.files, file_failure ? file_failure->index : manifest.files.size());
  if (auto files = check_files(manifest.files, file_failure, lowered); !files) return std::unexpected(files.error());
  if (auto deletions = reduce_deletions(manifest.delete_paths, lowered); !deletions) {
    return std::unexpected(deletions.error());
  }
  // Every total the planner, the disk check and the downloader make is a
  // sum of some of these sizes: when the whole fits, none of them can wrap.
  std::uint64_t total_size = 0;
  for (const ManifestFile& file : manifest.files) {
    if (file.size > std::numeric_limits<std::uint64_t>::max() - total_size) {
      return std::unexpected(
          LauncherError::invalid_manifest(fmt::format("the files' sizes add up to more than 2^64 bytes (at {})", file.path)));
    }
    total_size += file.size;
  }
  if (manifest.launch) {
    if (auto launch = check_launch(*manifest.launch); !launch) return std::unexpected(launch.error());
  }
  auto base_url = resolve_base_url(manifest, manifest_url);
  if (!base_url) return std::unexpected(base_url.error());

  log::info(log::target::kManifest, "manifest ok: id={} gameVersion={} files={} delete={} base={}", manifest.manifest_id,
            manifest.game_version, manifest.files.size(), manifest.delete_paths.size(), base_url->text());
  std::string manifest_id = manifest.manifest_id;
  return std::make_shared<const ResolvedRelease>(
      ResolvedRelease{std::move(manifest), std::move(*base_url), std::move(manifest_id)});
}

Result<net::Url> file_download_url(const ResolvedRelease& release, const ManifestFile& file) {
  auto url = release.base_url.resolve(file.url);
  if (!url) {
    return std::unexpected(
        LauncherError::invalid_manifest(fmt::format("bad url for {}: {}", file.path, url.error().detail())));
  }
  // Below the base folder (ending in "/"), a URL has the base's scheme and
  // authority, which were checked when the release was resolved.
  const std::string& base = release.base_url.text();
  if (!base.ends_with('/') || !url->text().starts_with(base)) {
    if (auto secure = net::ensure_secure_url(*url); !secure) return std::unexpected(secure.error());
  }
  return std::move(*url);
}

}  // namespace morvane::updater
