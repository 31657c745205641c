#pragma once
// The launcher release descriptor: what the distribution server says about
// the newest launcher build, and the vetted form the launcher acts on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/error.hpp"
#include "foundation/json.hpp"
#include "foundation/semver.hpp"
#include "net/url.hpp"

namespace morvane::selfupdate {

/// The descriptor as published, before any vetting: well-formed JSON with
/// the required members of the right types, nothing more.
struct LatestLauncher {
  std::string version;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::string> notes;
  /// Of a signed descriptor, read leniently (a wrong type counts as
  /// absent): the program it is for (see program_name), a sequence raised
  /// by each publication and when it stops being current (RFC 3339).
  std::optional<std::string> program;
  std::optional<std::uint64_t> sequence;
  std::optional<std::string> expires;
};

/// A newer launcher that passed every check; only such a release is ever
/// downloaded, and its bytes are run only after they match it.
struct LauncherRelease {
  util::SemVer version;
  net::Url url;
  std::string sha256;      ///< 64 lower-case hexadecimal digits
  std::uint64_t size = 0;  ///< exact byte size, never 0
  std::optional<std::string> notes;
};

/// Reads the descriptor strictly (a repeated member, a wrong type, a
/// negative or fractional size or trailing text are faults; unknown members
/// are ignored, a null `notes` is absent). Fails with self-update
/// "bad launcher latest.json: {reason}".
Result<LatestLauncher> parse_latest_launcher(std::string_view body);

/// Vets a descriptor against the running launcher's version. Absent when
/// the published version is not strictly newer (precedence with the build
/// part as the last tie-break), in which case nothing else is looked at.
/// Otherwise, in this order: the digest must be 64 hexadecimal digits of
/// either case, the size must not be 0, the URL must parse and pass the
/// secure-transport rule (insecure-url otherwise).
Result<std::optional<LauncherRelease>> vet_latest_launcher(const LatestLauncher& latest, const util::SemVer& running);

/// What the page receives about a release: `version` and `downloadUrl` in
/// canonical form, `notes` as text or null.
Json release_summary(const LauncherRelease& release);

}  // namespace morvane::selfupdate
