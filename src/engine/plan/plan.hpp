#pragma once
// What an update has to do: the files to download (with why) and the files
// to delete. Made by the planner, consumed by the downloader and installer.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.hpp"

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
  std::filesystem::path relative_path;  ///< from the path rule
  std::string url;                      ///< absolute download URL, accepted by the secure-URL rule
  std::uint64_t size = 0;
  std::string sha256;  ///< lower-case hexadecimal
  PlanReason reason = PlanReason::Missing;
};

struct UpdatePlan {
  std::string manifest_id;
  std::string game_version;
  std::string channel;
  std::vector<PlanItem> items;  ///< manifest order
  std::vector<std::string> deletes;  ///< manifest-path texts to remove, in planning order
  std::uint64_t total_download_size = 0;
};

/// The PlanSummary answered by check_for_game_update.
Json plan_summary(const UpdatePlan& plan);

/// Where the downloader stages an item: the staging folder joined with the
/// item's relative path, with "." and the first 16 digits of its digest
/// appended to the file name. The partial file is this plus ".part".
/// Because the digest is in the name, a file staged for another digest is
/// never taken for this item.
std::filesystem::path staged_path(const std::filesystem::path& staging_dir, const PlanItem& item);
std::filesystem::path partial_path(const std::filesystem::path& staging_dir, const PlanItem& item);

}  // namespace morvane::updater
