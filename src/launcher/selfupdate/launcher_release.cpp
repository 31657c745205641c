/*
 * Carries a descriptor from raw JSON to a release fit for download, in two stages.
 * parse_latest_launcher settles only the shape and types, and vet_latest_launcher then judges the
 * values against the running version. release_summary turns the vetted form into JSON for display.
 */
#include "launcher/selfupdate/launcher_release.hpp"

#include <fmt/format.h>

#include "foundation/sha256.hpp"
#include "foundation/strict_json.hpp"
#include "foundation/unicode.hpp"
#include "net/secure_url.hpp"

namespace morvane::selfupdate {

namespace {

// The lenient readers keep a malformed `program`, `sequence` or `expires` from failing the whole
// descriptor. When keys are required, descriptor_refusal looks at those members afterwards.
LatestLauncher decode(const util::JsonObjectView& object) {
  return {.version = object.string("version"),
          .url = object.string("url"),
          .size = object.u64("size"),
          .sha256 = object.string("sha256"),
          .notes = object.optional_string("notes"),
          .program = object.lenient_string("program"),
          .sequence = object.lenient_positive_u64("sequence"),
          .expires = object.lenient_string("expires")};
}

}  // namespace

Result<LatestLauncher> parse_latest_launcher(std::string_view body) {
  auto latest = util::decode_json(body, [](util::JsonView root) { return decode(root.as_object()); });
  if (!latest) {
    return std::unexpected(LauncherError::self_update("bad launcher latest.json: " + latest.error().detail()));
  }
  return std::move(*latest);
}

Result<std::optional<LauncherRelease>> vet_latest_launcher(const LatestLauncher& latest, const util::SemVer& running) {
  auto version = util::SemVer::parse(latest.version);
  if (!version) {
    return std::unexpected(
        LauncherError::self_update(fmt::format("bad version {}: {}", latest.version, version.error().detail())));
  }
  // Equal versions stop here as well: with 1.2.0 running, 1.2.0 and 1.1.9 both give nothing, even
  // if their digest or URL is malformed.
  if (!(*version > running)) return std::optional<LauncherRelease>();

  if (!util::is_hex_digest(latest.sha256)) {
    return std::unexpected(LauncherError::self_update("bad sha256 in launcher latest.json"));
  }
  // An empty file could never be a launcher, and refusing it here keeps the promise that a
  // LauncherRelease has a nonzero size.
  if (latest.size == 0) return std::unexpected(LauncherError::self_update("bad size in launcher latest.json"));

  auto url = net::Url::parse(latest.url);
  if (!url) {
    return std::unexpected(LauncherError::self_update(fmt::format("bad url {}: {}", latest.url, url.error().detail())));
  }
  if (auto secure = net::ensure_secure_url(*url); !secure) return std::unexpected(secure.error());

  std::string sha256 = latest.sha256;
  // The installer compares digests as text, so an upper-case one would fail there even for the
  // right bytes.
  util::ascii_lowercase_in_place(sha256);
  return std::optional<LauncherRelease>(
      LauncherRelease{std::move(*version), std::move(*url), std::move(sha256), latest.size, latest.notes});
}

Json release_summary(const LauncherRelease& release) {
  Json summary = Json::object();
  summary["version"] = release.version.to_string();
  // The member is present even without notes, as an explicit null, so the object has the same keys
  // for each release.
  summary["notes"] = release.notes ? Json(*release.notes) : Json(nullptr);
  summary["downloadUrl"] = release.url.text();
  return summary;
}

}  // namespace morvane::selfupdate
