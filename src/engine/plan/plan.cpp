#include "engine/plan/plan.hpp"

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

std::filesystem::path staged_path(const std::filesystem::path& staging_dir, const PlanItem& item) {
  std::filesystem::path path = staging_dir / item.relative_path;
  path += "." + item.sha256.substr(0, 16);
  return path;
}

std::filesystem::path partial_path(const std::filesystem::path& staging_dir, const PlanItem& item) {
  std::filesystem::path path = staged_path(staging_dir, item);
  path += ".part";
  return path;
}

}  // namespace morvane::updater
