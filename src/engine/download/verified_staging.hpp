#pragma once
// Verified downloads take their staged names while the download goes on,
// a share at a time, each share's bytes flushed to the device first.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/plan/plan.hpp"
#include "platform/file_ops.hpp"

namespace morvane::updater {

class BatchOutcome;

/// A staged file is later trusted by its length alone, so its bytes must be
/// on the device before it has that name. Verified files keep their partial
/// names until a flush has put them there, then take their staged names; a
/// power cut before that leaves complete partial files, which the next run
/// reads back and verifies again.
///
/// A thread of its own flushes and renames each share of files as it fills,
/// so that a release of many small files does not wait for all of it at the
/// end. Thread-safe; a failure is the download's (every file stops).
class VerifiedStaging {
 public:
  VerifiedStaging(platform::FileOps& files, const std::filesystem::path& staging_dir, BatchOutcome& outcome);
  VerifiedStaging(const VerifiedStaging&) = delete;
  VerifiedStaging& operator=(const VerifiedStaging&) = delete;
  /// Stages what is left (see finish).
  ~VerifiedStaging();

  /// A file whose partial file holds its verified bytes.
  void add(const PlanItem& item);
  /// Stages every file added and returns once they all have their staged
  /// names, or a failure was recorded.
  void finish();

 private:
  void run();
  void stage(const std::vector<const PlanItem*>& share);

  platform::FileOps& files_;
  const std::filesystem::path staging_dir_;
  BatchOutcome& outcome_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<const PlanItem*> pending_;
  bool finishing_ = false;
  std::jthread thread_;
};

}  // namespace morvane::updater
