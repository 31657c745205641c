#include "launcher/selfupdate/launcher_release.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/strict_json.hpp"
#include "foundation/unicode.hpp"
#include "net/secure_url.hpp"

namespace morvane::selfupdate {

namespace {

bool is_hex_digest(std::string_view text) noexcept {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

LatestLauncher decode(util::JsonView root) {
  const auto object = root.as_object();
  LatestLauncher latest;
  latest.version = object.string("version");
  latest.url = object.string("url");
  latest.size = object.u64("size");
  latest.sha256 = object.string("sha256");
  latest.notes = object.optional_string("notes");
  return latest;
}

}  // namespace

Result<LatestLauncher> parse_latest_launcher(std::string_view body) {
  auto latest = util::decode_json(body, decode);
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
  if (!(*version > running)) return std::optional<LauncherRelease>();

  if (!is_hex_digest(latest.sha256)) {
    return std::unexpected(LauncherError::self_update("bad sha256 in launcher latest.json"));
  }
  if (latest.size == 0) return std::unexpected(LauncherError::self_update("bad size in launcher latest.json"));

  auto url = net::Url::parse(latest.url);
  if (!url) {
    return std::unexpected(LauncherError::self_update(fmt::format("bad url {}: {}", latest.url, url.error().detail())));
  }
  if (auto secure = net::ensure_secure_url(*url); !secure) return std::unexpected(secure.error());

  std::string sha256 = latest.sha256;
  util::ascii_lowercase_in_place(sha256);
  return std::optional<LauncherRelease>(
      LauncherRelease{std::move(*version), std::move(*url), std::move(sha256), latest.size, latest.notes});
}

Json release_summary(const LauncherRelease& release) {
  Json summary = Json::object();
  summary["version"] = release.version.to_string();
  summary["notes"] = release.notes ? Json(*release.notes) : Json(nullptr);
  summary["downloadUrl"] = release.url.text();
  return summary;
}

}  // namespace morvane::selfupdate
