#pragma once
// A game's distribution site as a static server holds it: latest.json,
// manifest.json and the content files stored by digest, written the way
// the publisher does, plus the news and server-status documents. A test
// serves the folder with nginx and points the launcher at it.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/signing/minisign.hpp"
#include "foundation/json.hpp"

namespace morvane::e2e {

/// Manifest path -> content.
using GameFiles = std::map<std::string, std::string>;

/// Deterministic content of `size` bytes, different for each seed.
std::string content_of(std::size_t size, unsigned seed);

/// `count` files of `size` bytes under "data/", named by number.
GameFiles data_files(std::size_t count, std::size_t size, unsigned seed);

class ReleaseSite {
 public:
  explicit ReleaseSite(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }

  /// Publishes a release: its content files, then the manifest, then
  /// latest.json (last, as a publisher replaces it). Paths of the previous
  /// release that this one lacks are listed for deletion.
  void publish(const std::string& version, const GameFiles& files, const std::optional<Json>& launch = std::nullopt);

  /// From now on latest.json carries the next sequence and an expiry and
  /// is signed with `key` (latest.json.minisig, written before the pointer
  /// as the publisher does).
  void sign_with(const signing::SecretKey& key) { key_ = key; }
  /// The expiry the next signed pointers carry (RFC 3339); by default
  /// thirty days after publishing.
  void set_expires(std::string expires) { expires_ = std::move(expires); }
  /// The sequence of the last signed pointer.
  std::uint64_t sequence() const { return sequence_; }

  /// The manifest id of the release published as `version`.
  static std::string manifest_id(const std::string& version) { return "release-" + version; }
  /// The channel the site's releases are published on unless set_channel
  /// names another.
  static constexpr const char* kChannel = "live";
  /// The channel the next releases are published on.
  void set_channel(std::string channel) { channel_ = std::move(channel); }

 private:
  std::filesystem::path root_;
  GameFiles previous_;
  std::optional<signing::SecretKey> key_;
  std::optional<std::string> expires_;
  std::string channel_ = kChannel;
  std::uint64_t sequence_ = 0;
};

/// Every file under `folder` except the launcher's own ".launcher" folder,
/// by "/"-separated relative path.
GameFiles files_in(const std::filesystem::path& folder);

}  // namespace morvane::e2e
