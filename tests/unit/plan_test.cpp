/*
 * Checks two outputs derived from an update plan: the file names used while downloading, and the
 * JSON summary with its counts.
 */
#include <gtest/gtest.h>

#include "engine/plan/plan.hpp"

namespace morvane::updater {
namespace {

TEST(Plan, StagedAndPartialNamesCarryTheDigest) {
  const PlanItem item{.path = "bin/game.exe",
                      .relative_path = std::filesystem::path("bin") / "game.exe",
                      .url = net::Url::parse("https://x/bin/game.exe").value(),
                      .sha256 = "0123456789abcdef" + std::string(48, 'f')};
  // The first 16 of the 64 digest characters are appended to the file name, so another digest with
  // a different start gives another staged file for the same path. An unfinished download adds
  // ".part" to that name.
  EXPECT_EQ(staged_path("/s", item), std::filesystem::path("/s/bin/game.exe.0123456789abcdef"));
  EXPECT_EQ(partial_path("/s", item), std::filesystem::path("/s/bin/game.exe.0123456789abcdef.part"));
}

TEST(Plan, SummaryKeysInOrder) {
  UpdatePlan plan{"m1", "1.0.1", "live", {}, {}, 0};
  // The dumped text is compared whole because the order of the keys matters here. A plan without
  // items and deletes is up to date.
  EXPECT_EQ(plan_summary(plan).dump(),
            R"({"manifestId":"m1","gameVersion":"1.0.1","channel":"live","upToDate":true,"fileCount":0,)"
            R"("deleteCount":0,"totalDownloadSize":0})");
  plan.deletes.push_back(check_manifest_path("old.dat").value());
  plan.items.push_back(PlanItem{.path = "a",
                                .relative_path = "a",
                                .url = net::Url::parse("https://x/a").value(),
                                .size = 7,
                                .sha256 = std::string(64, '0'),
                                .reason = PlanReason::Missing});
  plan.total_download_size = 7;
  auto summary = plan_summary(plan);
  EXPECT_EQ(summary["upToDate"], false);
  EXPECT_EQ(summary["fileCount"], 1);
  EXPECT_EQ(summary["deleteCount"], 1);
  EXPECT_EQ(summary["totalDownloadSize"], 7);
}

}  // namespace
}  // namespace morvane::updater
