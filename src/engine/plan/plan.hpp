#pragma once
// What an update has to do: the files to download (with why) and the files
// to delete. Made by the planner, consumed by the downloader and installer.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/plan/verifier.hpp"
#include "foundation/json.hpp"
#include "net/url.hpp"
#include "platform/stored_path.hpp"

namespace morvane::updater {

/// Why a file is in the plan, in the order the plan's log line counts them.
enum class PlanReason : std::uint8_t {
  Missing,    ///< absent, unreadable metadata, or a folder in its place
  Resized,    ///< size differs from the manifest's
  Changed,    ///< content differs (from the record, or by hashing outside repair)
  Corrupted,  ///< found by hashing during a repair to differ
};

std::string_view reason_name(PlanReason reason) noexcept;

struct PlanItem {
  std::string path;                     ///< manifest path as the manifest wrote it
  platform::StoredPath relative_path;  ///< from the path rule
  net::Url url;                         ///< where to download it, accepted by the secure-URL rule
  std::uint64_t size = 0;
  std::string sha256;  ///< lower-case hexadecimal
  PlanReason reason = PlanReason::Missing;
};

struct UpdatePlan {
  std::string manifest_id;
  std::string game_version;
  std::string channel;
  std::vector<PlanItem> items;       ///< manifest order
  std::vector<CheckedPath> deletes;  ///< files to remove, in planning order
  std::uint64_t total_download_size = 0;
};

/// What an update check answers (the page's PlanSummary): the release the
/// installation is measured against and what updating to it would take.
struct PlanSummary {
  std::string manifest_id;
  std::string game_version;
  std::string channel;
  bool up_to_date = false;  ///< nothing to download and nothing to delete
  std::uint64_t file_count = 0;
  std::uint64_t delete_count = 0;
  std::uint64_t total_download_size = 0;

  friend bool operator==(const PlanSummary&, const PlanSummary&) = default;
};

PlanSummary summarize(const UpdatePlan& plan);

/// The summary's wire form, made here and nowhere else: manifestId,
/// gameVersion, channel, upToDate, fileCount, deleteCount,
/// totalDownloadSize, in that order.
Json plan_summary_json(const PlanSummary& summary);

/// plan_summary_json(summarize(plan)).
Json plan_summary(const UpdatePlan& plan);

/// Where the downloader stages an item: the staging folder joined with the
/// item's relative path, with "." and the first 16 digits of its digest
/// appended to the file name. The partial file is this plus ".part".
/// Because the digest is in the name, a file staged for another digest is
/// never taken for this item.
std::filesystem::path staged_path(const std::filesystem::path& staging_dir, const PlanItem& item);
std::filesystem::path partial_path(const std::filesystem::path& staging_dir, const PlanItem& item);

}  // namespace morvane::updater
