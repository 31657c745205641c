#include "engine/plan/planner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/plan/verifier.hpp"
#include "foundation/log.hpp"
#include "foundation/task_pool.hpp"
#include "foundation/unicode.hpp"
#include "platform/file_ops.hpp"
#include "platform/path_text.hpp"

namespace morvane::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxConcurrentHashes = 4;
constexpr auto kScanReportInterval = std::chrono::milliseconds(120);
/// Top-level folders (compared lower-cased) that a repair sweeps clean of
/// files the manifest does not list.
constexpr std::array<std::string_view, 3> kSweptFolders = {"modules", "mods", "data"};

enum class Verdict : std::uint8_t { Current, Missing, Resized, Changed, Corrupted, NeedsHash };

// The full path is made again from the relative one where it is needed:
// a release of many files would hold both for every file while planning.
struct Candidate {
  const ManifestFile* file = nullptr;
  platform::StoredPath relative_path;
  const FileRecord* record = nullptr;
  Verdict verdict = Verdict::NeedsHash;
};

Verdict classify_by_metadata(platform::FileOps& files, const fs::path& install_dir, const Candidate& candidate,
                             bool repair) {
  auto metadata = files.lookup_metadata(install_dir / candidate.relative_path);
  // Anything but a regular file (a folder, a device, a pipe) is replaced:
  // hashing a pipe would block for ever.
  if (!metadata || metadata->type != platform::FileMetadata::Type::File) return Verdict::Missing;
  if (metadata->size != candidate.file->size) return Verdict::Resized;
  const FileRecord* record = candidate.record;
  if (record == nullptr || !record->mtime || repair || metadata->size != record->size || !metadata->mtime_ns ||
      *metadata->mtime_ns != *record->mtime) {
    return Verdict::NeedsHash;
  }
  return util::equals_ignore_ascii_case(record->sha256, candidate.file->sha256) ? Verdict::Current : Verdict::Changed;
}

PlanReason reason_of(Verdict verdict) {
  switch (verdict) {
    case Verdict::Resized:
      return PlanReason::Resized;
    case Verdict::Changed:
      return PlanReason::Changed;
    case Verdict::Corrupted:
      return PlanReason::Corrupted;
    default:
      return PlanReason::Missing;
  }
}

/// Throttled scan reports: one per 120 ms at most while hashing.
class ScanReporter {
 public:
  ScanReporter(ProgressSink& sink, std::uint64_t total) : sink_(sink), total_(total) {}

  void report_now(std::uint64_t checked) {
    sink_.scan(checked, total_);
    last_ = std::chrono::steady_clock::now();
  }

  void report_throttled(std::uint64_t checked) {
    if (std::chrono::steady_clock::now() - last_ >= kScanReportInterval) report_now(checked);
  }

 private:
  ProgressSink& sink_;
  std::uint64_t total_;
  std::chrono::steady_clock::time_point last_{};
};

/// Hashes run on the blocking pool; each announces its end here so that
/// the planner can take results in completion order.
struct Completions {
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<std::size_t> finished;  ///< slots whose future is (about to be) ready
};

/// Runs the hashes of the candidates that need one, at most four at a
/// time, and classifies each as it finishes. Never returns while a hash it
/// started is still running, so the tasks' borrowed flags stay valid; after
/// a failure the others are told to stop at their next chunk, so the error
/// is answered within a chunk's time whatever the other files' sizes.
class HashRunner {
 public:
  HashRunner(std::vector<Candidate>& candidates, const PlanInputs& inputs, platform::FileOps& files)
      : candidates_(candidates),
        install_dir_(inputs.install_dir),
        cancel_(inputs.cancel),
        repair_(inputs.repair),
        files_(files),
        blocking_(inputs.blocking),
        hash_(inputs.hash) {
    if (!hash_) {
      hash_ = [&files](const fs::path& path, const std::atomic<bool>& cancel, const std::atomic<bool>* stop) {
        return hash_file(files, path, cancel, stop);
      };
    }
  }

  HashRunner(const HashRunner&) = delete;
  HashRunner& operator=(const HashRunner&) = delete;

  ~HashRunner() {
    stop_ = true;
    for (auto& future : futures_) {
      if (future.valid()) future.wait();
    }
  }

  Result<void> run(const std::vector<std::size_t>& to_hash, ScanReporter& reporter, std::uint64_t checked) {
    futures_.resize(to_hash.size());
    std::size_t next = 0;
    std::size_t running = 0;
    while (next < to_hash.size() || running > 0) {
      while (running < kMaxConcurrentHashes && next < to_hash.size()) {
        if (auto started = start(next, to_hash[next]); !started) return started;
        ++next;
        ++running;
      }
      std::size_t slot = wait_for_one();
      --running;
      auto digest = join_task(futures_[slot], "background task");
      Candidate& candidate = candidates_[to_hash[slot]];
      if (digest) {
        if (util::equals_ignore_ascii_case(*digest, candidate.file->sha256)) {
          candidate.verdict = Verdict::Current;
        } else {
          candidate.verdict = repair_ ? Verdict::Corrupted : Verdict::Changed;
        }
      } else if (digest.error().kind() == LauncherError::Kind::Io &&
                 !files_.lookup_metadata(install_dir_ / candidate.relative_path)) {
        candidate.verdict = Verdict::Missing;  // removed while we read it
      } else {
        return std::unexpected(digest.error());
      }
      reporter.report_throttled(++checked);
    }
    return {};
  }

 private:
  Result<void> start(std::size_t slot, std::size_t index) {
    try {
      futures_[slot] = blocking_.submit([path = install_dir_ / candidates_[index].relative_path, &cancel = cancel_,
                                         &stop = stop_, &hash = hash_, completions = &completions_, slot] {
        // Announced on every exit, an escaping exception included; the
        // future carries the outcome.
        struct Announce {
          Completions* completions;
          std::size_t slot;
          ~Announce() {
            std::lock_guard lock(completions->mutex);
            completions->finished.push_back(slot);
            completions->ready.notify_one();
          }
        } announce{completions, slot};
        return hash(path, cancel, &stop);
      });
    } catch (const std::exception& error) {
      return std::unexpected(LauncherError::other(fmt::format("background task failed: {}", error.what())));
    }
    return {};
  }

  std::size_t wait_for_one() {
    std::unique_lock lock(completions_.mutex);
    completions_.ready.wait(lock, [&] { return !completions_.finished.empty(); });
    std::size_t slot = completions_.finished.back();
    completions_.finished.pop_back();
    return slot;
  }

  std::vector<Candidate>& candidates_;
  const fs::path& install_dir_;
  const std::atomic<bool>& cancel_;
  bool repair_;
  platform::FileOps& files_;
  TaskPool& blocking_;
  std::function<Result<std::string>(const fs::path&, const std::atomic<bool>&, const std::atomic<bool>*)> hash_;
  std::atomic<bool> stop_{false};
  Completions completions_;
  std::vector<std::future<Result<std::string>>> futures_;
};

/// Whether `path` names a regular file (a link at the file followed)
/// reached through real folders only: a delete must never go through a
/// symbolic link planted in the install folder and remove something outside
/// it. The confined metadata read refuses any link on the way.
bool is_file_inside(platform::FileOps& files, const fs::path& install_dir, const fs::path& relative_path) {
  auto metadata = files.file_metadata(install_dir / relative_path);
  return metadata && metadata->type == platform::FileMetadata::Type::File;
}

/// Every regular file below `folder`, as manifest-style paths starting with
/// `prefix`. Symbolic links are neither followed nor listed at any depth;
/// folders that cannot be read are passed over.
void list_files(platform::FileOps& files, const fs::path& folder, const std::string& prefix,
                std::vector<std::string>& out) {
  auto entries = files.list_folder(folder);
  if (!entries) return;
  for (const platform::FolderEntry& entry : *entries) {
    std::string path = prefix + "/" + entry.name;
    if (entry.type == platform::FileMetadata::Type::Directory) {
      list_files(files, folder / platform::path_from_utf8(entry.name), path, out);
    } else if (entry.type == platform::FileMetadata::Type::File) {
      out.push_back(std::move(path));
    }
  }
}

bool sweep_allowed(platform::FileOps& files, const PlanInputs& inputs) {
  if (inputs.installed != nullptr) return true;
  auto signature = files.link_metadata(inputs.install_dir / "files.sig");
  return signature && signature->type == platform::FileMetadata::Type::File;
}

/// Files in the swept top-level folders, sorted by byte order.
std::vector<std::string> sweep_candidates(platform::FileOps& files, const fs::path& install_dir) {
  std::vector<std::string> found;
  auto entries = files.list_folder(install_dir);
  if (!entries) return found;
  for (const platform::FolderEntry& entry : *entries) {
    if (entry.type != platform::FileMetadata::Type::Directory) continue;
    std::string folded = util::lowercase(entry.name);
    if (std::find(kSweptFolders.begin(), kSweptFolders.end(), folded) == kSweptFolders.end()) continue;
    list_files(files, install_dir / platform::path_from_utf8(entry.name), entry.name, found);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

Result<UpdatePlan> plan_update(const PlanInputs& inputs) {
  platform::FileOps& files = inputs.files;
  const GameManifest& manifest = inputs.release.manifest;
  const std::size_t total = manifest.files.size();

  std::unordered_map<std::string, const FileRecord*> records;
  if (inputs.installed != nullptr) {
    records.reserve(inputs.installed->files.size());
    for (const auto& [path, record] : inputs.installed->files) {
      records.insert_or_assign(util::lowercase(path), &record);
    }
  }

  std::vector<Candidate> candidates;
  candidates.reserve(total);
  std::unordered_set<std::string> manifest_paths;
  manifest_paths.reserve(total);
  for (const ManifestFile& file : manifest.files) {
    auto relative = safe_relative_path(file.path);
    if (!relative) return std::unexpected(relative.error());
    std::string folded = util::lowercase(file.path);
    auto record = records.find(folded);
    candidates.push_back({.file = &file,
                          .relative_path = *relative,
                          .record = record == records.end() ? nullptr : record->second,
                          .verdict = Verdict::NeedsHash});
    manifest_paths.insert(std::move(folded));
  }

  std::vector<std::size_t> to_hash;
  for (std::size_t i = 0; i < total; ++i) {
    if (inputs.cancel.load()) return std::unexpected(LauncherError::cancelled());
    candidates[i].verdict = classify_by_metadata(files, inputs.install_dir, candidates[i], inputs.repair);
    if (candidates[i].verdict == Verdict::NeedsHash) to_hash.push_back(i);
  }

  ScanReporter reporter(inputs.progress, total);
  const std::uint64_t trusted = total - to_hash.size();
  reporter.report_now(trusted);
  if (!to_hash.empty()) {
    HashRunner hashes(candidates, inputs, files);
    if (auto hashed = hashes.run(to_hash, reporter, trusted); !hashed) return std::unexpected(hashed.error());
  }
  reporter.report_now(total);

  UpdatePlan plan;
  plan.manifest_id = manifest.manifest_id;
  plan.game_version = manifest.game_version;
  plan.channel = manifest.channel;
  std::array<std::uint64_t, 4> counts{};
  // Reserved: growing would hold the old and the new list at once.
  plan.items.reserve(static_cast<std::size_t>(
      std::ranges::count_if(candidates, [](const Candidate& c) { return c.verdict != Verdict::Current; })));
  for (Candidate& candidate : candidates) {
    if (candidate.verdict == Verdict::Current) continue;
    const PlanReason reason = reason_of(candidate.verdict);
    auto url = file_download_url(inputs.release, *candidate.file);
    if (!url) return std::unexpected(url.error());
    ++counts[static_cast<std::size_t>(reason)];
    plan.total_download_size += candidate.file->size;
    plan.items.push_back({.path = candidate.file->path,
                          .relative_path = std::move(candidate.relative_path),
                          .url = std::move(*url),
                          .size = candidate.file->size,
                          .sha256 = util::lowercase(candidate.file->sha256),
                          .reason = reason});
  }

  // A path neither listed nor considered before, as the path rule takes
  // it; a name this system could never have installed (for example one
  // Windows reserves) is never handed on to the installer.
  std::unordered_set<std::string> considered;
  auto deletable = [&](const std::string& path) -> std::optional<CheckedPath> {
    std::string folded = util::lowercase(path);
    if (manifest_paths.contains(folded) || !considered.insert(std::move(folded)).second) return std::nullopt;
    auto checked = check_manifest_path(path);
    if (!checked) {
      log::warn(log::target::kPlanner, "not deleting {}: unsafe path", path);
      return std::nullopt;
    }
    return std::move(*checked);
  };
  auto consider_delete = [&](const std::string& path) {
    auto checked = deletable(path);
    if (checked && is_file_inside(files, inputs.install_dir, checked->relative_path)) {
      plan.deletes.push_back(std::move(*checked));
    }
  };
  if (inputs.installed != nullptr) {
    for (const auto& [path, record] : inputs.installed->files) consider_delete(path);
  }
  for (const std::string& path : manifest.delete_paths) consider_delete(path);

  if (inputs.repair && sweep_allowed(files, inputs)) {
    for (const std::string& path : sweep_candidates(files, inputs.install_dir)) {
      auto checked = deletable(path);
      if (!checked) continue;
      log::info(log::target::kPlanner, "repair: removing unknown file {}", path);
      plan.deletes.push_back(std::move(*checked));
    }
  }

  log::info(log::target::kUpdater,
            "plan for {}: {} file(s) to download ({} bytes; {} missing, {} resized, {} changed, {} corrupted), {} "
            "to delete",
            plan.manifest_id, plan.items.size(), plan.total_download_size, counts[0], counts[1], counts[2], counts[3],
            plan.deletes.size());
  return plan;
}

}  // namespace morvane::updater
