#include "engine/plan/plan.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace morvane::updater {

std::string_view reason_name(PlanReason reason) noexcept {
  switch (reason) {
    case PlanReason::Missing: return "missing";
    case PlanReason::Resized: return "resized";
    case PlanReason::Changed: return "changed";
    case PlanReason::Corrupted: return "corrupted";
  }
  return "missing";
}

PlanSummary summarize(const UpdatePlan& plan) {
  return {.manifest_id = plan.manifest_id,
          .game_version = plan.game_version,
          .channel = plan.channel,
          .up_to_date = plan.items.empty() && plan.deletes.empty(),
          .file_count = plan.items.size(),
          .delete_count = plan.deletes.size(),
          .total_download_size = plan.total_download_size};
}

Json plan_summary_json(const PlanSummary& summary) {
  Json json = Json::object();
  json["manifestId"] = summary.manifest_id;
  json["gameVersion"] = summary.game_version;
  json["channel"] = summary.channel;
  json["upToDate"] = summary.up_to_date;
  json["fileCount"] = summary.file_count;
  json["deleteCount"] = summary.delete_count;
  json["totalDownloadSize"] = summary.total_download_size;
  return json;
}

Json plan_summary(const UpdatePlan& plan) { return plan_summary_json(summarize(plan)); }

namespace {

// Made as one text: these names are made again for every file at every
// step of an update, and a path is split into its parts each time it is
// built.
std::filesystem::path::string_type staged_text(const std::filesystem::path& staging_dir, const PlanItem& item,
                                               std::string_view suffix) {
  auto text = item.relative_path.joined_text(staging_dir);
  text += '.';
  text.append(item.sha256.begin(), item.sha256.begin() + std::min<std::ptrdiff_t>(16, std::ssize(item.sha256)));
  text.append(suffix.begin(), suffix.end());
  return text;
}

}  // namespace

std::filesystem::path staged_path(const std::filesystem::path& staging_dir, const PlanItem& item) {
  return staged_text(staging_dir, item, "");
}

std::filesystem::path partial_path(const std::filesystem::path& staging_dir, const PlanItem& item) {
  return staged_text(staging_dir, item, ".part");
}

}  // namespace morvane::updater
