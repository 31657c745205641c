/*
 * Ties a signed pointer to the followed channel, to a manifest digest and to signing::staleness,
 * and later ties the manifest to the pointer's channel. Both checks read a missing channel as
 * kDefaultChannel, so a pointer and a manifest that name none agree.
 */
#include "engine/release/signed_pointer.hpp"

#include <fmt/format.h>

#include "engine/signing/freshness.hpp"

namespace morvane::updater {

namespace {

LauncherError refused(std::string why) { return LauncherError::invalid_manifest("latest.json: " + std::move(why)); }

}  // namespace

// The view refers to the pointer's own string, so the pointer must outlive it.
std::string_view channel_of(const LatestInfo& pointer) {
  return pointer.channel ? std::string_view(*pointer.channel) : kDefaultChannel;
}

Result<void> check_signed_pointer(const LatestInfo& pointer, std::string_view channel,
                                  std::optional<std::uint64_t> highest_accepted,
                                  std::chrono::system_clock::time_point now) {
  // Tested before the sequence, because highest_accepted counts the publications of this channel
  // only.
  if (channel_of(pointer) != channel) {
    return std::unexpected(refused(fmt::format("the release pointer is for the {} channel; this launcher follows {}",
                                               channel_of(pointer), channel)));
  }
  // The signature covers the pointer alone; the digest is what carries it over to the manifest's
  // bytes.
  if (!pointer.manifest_sha256) {
    return std::unexpected(refused("a signed release pointer must carry manifestSha256"));
  }
  if (auto stale = signing::staleness({.sequence = pointer.sequence, .expires = pointer.expires}, highest_accepted, now,
                                      {.document = "release pointer", .subject = "release"})) {
    return std::unexpected(refused(std::move(*stale)));
  }
  return {};
}

Result<void> check_manifest_channel(const GameManifest& manifest, const LatestInfo& pointer) {
  // An empty string stands for no channel here, whereas channel_of tests for presence.
  const std::string_view manifest_channel = manifest.channel.empty() ? kDefaultChannel : manifest.channel;
  if (manifest_channel != channel_of(pointer)) {
    return std::unexpected(LauncherError::invalid_manifest(
        fmt::format("the manifest is for the {} channel, but latest.json announces a release of {}", manifest_channel,
                    channel_of(pointer))));
  }
  return {};
}

}  // namespace morvane::updater
