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

Json plan_summary(const UpdatePlan& plan) {
  Json summary = Json::object();
  summary["manifestId"] = plan.manifest_id;
  summary["gameVersion"] = plan.game_version;
  summary["channel"] = plan.channel;
  summary["upToDate"] = plan.items.empty() && plan.deletes.empty();
  summary["fileCount"] = plan.items.size();
  summary["deleteCount"] = plan.deletes.size();
  summary["totalDownloadSize"] = plan.total_download_size;
  return summary;
}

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
