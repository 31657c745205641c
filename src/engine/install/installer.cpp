#include "engine/install/installer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/install/install_layout.hpp"
#include "engine/install/linked_folder.hpp"
#include "engine/plan/verifier.hpp"
#include "foundation/log.hpp"
#include "platform/path_text.hpp"
#include "platform/stored_path.hpp"

namespace morvane::updater {

namespace {

namespace fs = std::filesystem;

/// One journal entry, in the order performed: what was done to the plan
/// item (or, for a deletion, the plan's deletion) at `index`. Its paths are
/// made again from the plan when needed: an installation of many files
/// holds one step per file, and three paths each would be most of its
/// memory.
struct InstallStep {
  enum class Kind { Added, Replaced, Deleted };
  Kind kind;
  std::size_t index;
};

/// Threads placing a plan's files, and the fewest files that make a share
/// worth a thread of its own.
constexpr std::size_t kPlacingThreads = 4;
constexpr std::size_t kItemsPerShare = 512;

bool exists_as_link_or_item(platform::FileOps& ops, const fs::path& path) {
  return ops.link_metadata(path).has_value();
}

/// A planned relative path must stay below the folder it is joined to; the
/// planner guarantees it (the path rule made it), this keeps a faulty plan
/// from escaping.
bool is_contained(const fs::path& relative) {
  if (relative.empty() || !relative.is_relative() || relative.has_root_name()) return false;
  for (const auto& part : relative) {
    if (part == ".." || part == "." || part.empty()) return false;
  }
  return true;
}

class Installer {
 public:
  Installer(const fs::path& install_dir, const UpdatePlan& plan, platform::FileOps& ops,
            const std::function<Result<void>()>& record)
      : layout_(install_dir), plan_(plan), ops_(ops), record_(record) {}

  Result<InstallResult> run() {
    // The file operations are confined to the install folder: a linked
    // state or backup folder is removed as a link, never entered.
    if (exists_as_link_or_item(ops_, layout_.backup_dir)) {
      if (auto removed = ops_.remove_tree(layout_.backup_dir); !removed) {
        return std::unexpected(LauncherError::file_locked(fmt::format(
            "an old backup in {} ({})", platform::path_to_utf8(layout_.backup_dir), describe_error(removed.error()))));
      }
    }
    if (auto claimed = claim_own_folder(ops_, layout_.state_dir); !claimed) return std::unexpected(claimed.error());
    if (auto created = ops_.create_directories(layout_.backup_dir); !created) {
      return std::unexpected(LauncherError::from_file_error(created.error()));
    }

    InstallResult result;
    Result<void> applied = apply_items();
    if (applied) applied = apply_deletions(result.files_deleted);
    if (!applied) return std::unexpected(roll_back(applied.error()));
    // The renames above are not flushed one by one (a folder flush per game
    // file is most of the time of an update of many small files): every
    // game folder they changed is flushed once here, before the state that
    // says the release is in place is recorded. Until then the applying
    // marker stands for a folder a power cut may leave mixed.
    flush_folders_of({InstallStep::Kind::Replaced, InstallStep::Kind::Added, InstallStep::Kind::Deleted});
    if (record_) {
      if (auto recorded = record_(); !recorded) return std::unexpected(roll_back(recorded.error()));
    }

    if (auto removed = ops_.remove_tree(layout_.backup_dir); !removed) {
      log::warn(log::target::kInstaller, "could not remove {}: {}", platform::path_to_utf8(layout_.backup_dir),
                describe_error(removed.error()));
    }
    result.files_updated = plan_.items.size();
    return result;
  }

 private:
  Result<void> apply_items() {
    if (auto made = make_target_folders(); !made) return made;
    // Renames into different folders do not wait for each other: a plan of
    // many files is placed a contiguous share per thread (one folder's
    // files mostly on one thread). Every share stops at the first failure
    // of any, and the journals together undo what all of them did.
    const std::size_t count = plan_.items.size();
    const std::size_t shares = std::clamp<std::size_t>(count / kItemsPerShare, 1, kPlacingThreads);
    if (shares == 1) return place_items(0, count, journal_);

    // Made room for first: the merged journal must not fail to be made.
    journal_.reserve(count);
    std::vector<std::vector<InstallStep>> journals(shares);
    std::vector<std::optional<LauncherError>> failures(shares);
    {
      std::vector<std::jthread> threads;
      for (std::size_t share = 0; share < shares; ++share) {
        threads.emplace_back([this, share, shares, count, &journals, &failures] {
          const std::size_t begin = count * share / shares;
          const std::size_t end = count * (share + 1) / shares;
          try {
            auto placed = place_items(begin, end, journals[share]);
            if (!placed) failures[share].emplace(std::move(placed.error()));
          } catch (const std::exception& error) {
            // What was placed before is in the journal and is undone.
            stopped_.store(true, std::memory_order_relaxed);
            failures[share].emplace(LauncherError::install_failed(error.what()));
          }
        });
      }
    }
    for (auto& journal : journals) journal_.insert(journal_.end(), journal.begin(), journal.end());
    // Of several failures, the one earliest in plan order is reported.
    for (auto& failure : failures) {
      if (failure) return std::unexpected(std::move(*failure));
    }
    return {};
  }

  /// Makes (or finds) every game folder the plan places a file in, before
  /// any file is placed: in one call, whose flushes a release of thousands
  /// of folders would otherwise pay one by one; a failure is looked into
  /// folder by folder.
  Result<void> make_target_folders() {
    std::vector<platform::StoredPath> folders;
    std::unordered_set<platform::StoredPath> seen;
    for (const PlanItem& item : plan_.items) {
      if (!is_contained(item.relative_path)) return std::unexpected(LauncherError::invalid_path(item.path));
      platform::StoredPath folder = (layout_.install_dir / item.relative_path).parent_path();
      if (seen.insert(folder).second) folders.push_back(std::move(folder));
    }
    if (ops_.create_folders(folders)) return {};
    std::set<platform::StoredPath> made;
    for (const PlanItem& item : plan_.items) {
      // Refused when a folder on the way is a link (or not a folder): the
      // rename would otherwise place the file outside the install folder.
      // (The rename itself goes through no link either: a folder replaced
      // by one after it was made fails the rename.)
      const platform::StoredPath folder = (layout_.install_dir / item.relative_path).parent_path();
      if (made.contains(folder)) continue;
      if (auto created = ops_.create_directories(folder); !created) {
        if (auto linked = linked_folder_on_the_way(ops_, layout_.install_dir, item.relative_path)) {
          return std::unexpected(linked_folder_error(*linked));
        }
        return std::unexpected(LauncherError::from_game_file_rename(item.path, created.error()));
      }
      made.insert(folder);
    }
    return {};
  }

  /// Places the items [begin, end) in order, recording each step in
  /// `journal`; stops early, without a failure of its own, once another
  /// share has failed.
  Result<void> place_items(std::size_t begin, std::size_t end, std::vector<InstallStep>& journal) {
    // Room for every step first: a step must never fail to be recorded
    // after the file it records was moved.
    journal.reserve(journal.size() + (end - begin));
    for (std::size_t index = begin; index < end; ++index) {
      if (stopped_.load(std::memory_order_relaxed)) return {};
      if (auto placed = place_item(index, journal); !placed) {
        stopped_.store(true, std::memory_order_relaxed);
        return placed;
      }
    }
    return {};
  }

  Result<void> place_item(std::size_t index, std::vector<InstallStep>& journal) {
    const PlanItem& item = plan_.items[index];
    const fs::path staged = staged_path(layout_.staging_dir, item);
    const fs::path target = layout_.install_dir / item.relative_path;

    // The staging folder is the launcher's own; anything but a regular
    // file with no other name there (a link included) is not a verified
    // download.
    auto staged_metadata = ops_.link_metadata(staged);
    if (!staged_metadata || staged_metadata->type != platform::FileMetadata::Type::File ||
        staged_metadata->links != 1) {
      return std::unexpected(LauncherError::install_failed("staged file missing: " + item.path));
    }
    // A link at the target is moved aside as it is, never followed.
    if (exists_as_link_or_item(ops_, target)) {
      const fs::path backup = layout_.backup_dir / item.relative_path;
      if (auto moved = move_aside(item.path, target, backup); !moved) return moved;
      journal.push_back({.kind = InstallStep::Kind::Replaced, .index = index});
    } else {
      journal.push_back({.kind = InstallStep::Kind::Added, .index = index});
    }
    if (auto moved = ops_.rename_replace_unflushed(staged, target); !moved) {
      return std::unexpected(LauncherError::from_game_file_rename(item.path, moved.error()));
    }
    return {};
  }

  Result<void> apply_deletions(std::uint64_t& deleted) {
    for (std::size_t index = 0; index < plan_.deletes.size(); ++index) {
      const CheckedPath& entry = plan_.deletes[index];
      if (!is_contained(entry.relative_path)) return std::unexpected(LauncherError::invalid_path(entry.path));
      const fs::path target = layout_.install_dir / entry.relative_path;
      // Fails as well when a folder on the way is a link: the file is then
      // not inside the install folder and is left alone.
      auto metadata = ops_.file_metadata(target);
      if (!metadata || metadata->type != platform::FileMetadata::Type::File) continue;
      const fs::path backup = layout_.backup_dir / entry.relative_path;
      // Already moved aside in this run (a repeated entry): renaming onto it
      // would lose the first backup.
      if (exists_as_link_or_item(ops_, backup)) continue;
      if (auto moved = move_aside(entry.path, target, backup); !moved) return moved;
      journal_.push_back({.kind = InstallStep::Kind::Deleted, .index = index});
      ++deleted;
    }
    return {};
  }

  /// Flushes the game folders of the journal's steps of these kinds, once each.
  void flush_folders_of(std::initializer_list<InstallStep::Kind> kinds) {
    std::set<platform::StoredPath> folders;
    for (const InstallStep& step : journal_) {
      if (std::ranges::find(kinds, step.kind) != kinds.end()) folders.insert(target_of(step).parent_path());
    }
    const std::vector<platform::StoredPath> listed(folders.begin(), folders.end());
    if (ops_.flush_folders(listed)) return;
    // Looked into folder by folder, so that the log names each one that
    // could not be flushed.
    for (const platform::StoredPath& folder : listed) {
      if (auto flushed = ops_.flush_folder(folder); !flushed) {
        log::warn(log::target::kInstaller, "could not flush {}: {}", platform::path_to_utf8(folder),
                  describe_error(flushed.error()));
      }
    }
  }

  Result<void> move_aside(std::string_view manifest_path, const fs::path& target, const fs::path& backup) {
    if (auto created = ops_.create_directories(backup.parent_path()); !created) {
      return std::unexpected(LauncherError::from_game_file_rename(manifest_path, created.error()));
    }
    // Flushed with the rest once every step is done (see run()).
    if (auto moved = ops_.rename_replace_unflushed(target, backup); !moved) {
      return std::unexpected(LauncherError::from_game_file_rename(manifest_path, moved.error()));
    }
    return {};
  }

  LauncherError roll_back(const LauncherError& failure) {
    log::error(log::target::kInstaller, "install failed, rolling back {} step(s): {}", journal_.size(),
               failure.message());
    std::vector<std::string> undo_errors;
    for (auto step = journal_.rbegin(); step != journal_.rend(); ++step) {
      bool target_cleared = true;
      if (step->kind != InstallStep::Kind::Deleted) target_cleared = take_back(*step, undo_errors);
      if (step->kind != InstallStep::Kind::Added && target_cleared) {
        if (auto restored = ops_.rename_replace(backup_of(*step), target_of(*step)); !restored) {
          undo_errors.push_back(describe_error(restored.error()));
        }
      }
    }
    // An added file taken back leaves its game folder with a rename that
    // flushes only the staging folder: flushed here, the folder is the old
    // one through a power cut once the marker goes.
    flush_folders_of({InstallStep::Kind::Added});
    if (undo_errors.empty()) {
      log::info(log::target::kInstaller, "rollback complete, installation unchanged");
      switch (failure.kind()) {
        case LauncherError::Kind::PermissionDenied:
        case LauncherError::Kind::FileLocked:
        case LauncherError::Kind::InstallFailed:
          return failure;
        default:
          return LauncherError::install_failed(failure.message());
      }
    }
    std::string joined;
    for (const std::string& message : undo_errors) {
      if (!joined.empty()) joined += "; ";
      joined += message;
    }
    const LauncherError rollback_error = LauncherError::io(std::move(joined));
    log::error(log::target::kInstaller, "rollback FAILED: {}", rollback_error.message());
    return LauncherError::rollback_failed(fmt::format("{}; then: {}", failure.message(), rollback_error.message()));
  }

  /// Removes a placed file from its target: back to its staged name, or
  /// deleted when that move fails. False only when the target could not be
  /// cleared at all.
  bool take_back(const InstallStep& step, std::vector<std::string>& undo_errors) {
    const fs::path target = target_of(step);
    if (!exists_as_link_or_item(ops_, target)) return true;
    if (ops_.rename_replace(target, staged_path(layout_.staging_dir, plan_.items[step.index]))) return true;
    if (auto removed = ops_.remove_file(target); !removed) {
      undo_errors.push_back(describe_error(removed.error()));
      return false;
    }
    return true;
  }

  const platform::StoredPath& relative_path_of(const InstallStep& step) const {
    return step.kind == InstallStep::Kind::Deleted ? plan_.deletes[step.index].relative_path
                                                   : plan_.items[step.index].relative_path;
  }
  fs::path target_of(const InstallStep& step) const { return layout_.install_dir / relative_path_of(step); }
  fs::path backup_of(const InstallStep& step) const { return layout_.backup_dir / relative_path_of(step); }

  InstallLayout layout_;
  const UpdatePlan& plan_;
  platform::FileOps& ops_;
  const std::function<Result<void>()>& record_;
  std::vector<InstallStep> journal_;
  /// Set by the first share of the placing that fails.
  std::atomic<bool> stopped_{false};
};

}  // namespace

Result<InstallResult> install_plan(const fs::path& install_dir, const UpdatePlan& plan, platform::FileOps& ops,
                                   const std::function<Result<void>()>& record) {
  return Installer(install_dir, plan, ops, record).run();
}

}  // namespace morvane::updater
