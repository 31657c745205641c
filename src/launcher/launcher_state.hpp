#pragma once
// LauncherState: the one state object shared by every command for the life
// of the process. Flags are atomics; the guarded members each have
// their own lock, held only to copy or replace the value, never across a
// wait on the network, the disk or another task.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace morvane {

namespace updater {
struct ResolvedRelease;
}
namespace selfupdate {
struct LauncherRelease;
}

/// A value behind its own lock.
template <class T>
class Guarded {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

class LauncherState {
 public:
  /// Holds the busy flag for one long operation; frees it when destroyed,
  /// whichever way the operation ends.
  class BusyGuard {
   public:
    BusyGuard(BusyGuard&& other) noexcept : busy_(std::exchange(other.busy_, nullptr)) {}
    BusyGuard& operator=(BusyGuard&&) = delete;
    BusyGuard(const BusyGuard&) = delete;
    ~BusyGuard() {
      if (busy_) busy_->store(false);
    }

   private:
    friend class LauncherState;
    explicit BusyGuard(std::atomic<bool>* busy) : busy_(busy) {}
    std::atomic<bool>* busy_;
  };

  LauncherState();

  /// Starts a long operation (check, update or repair): takes the busy flag
  /// in one compare-and-set and clears the cancel flag. Absent when another
  /// long operation holds the flag; then nothing at all has changed.
  std::optional<BusyGuard> try_begin_operation();

  /// For commands that refuse to run during a long operation but never take
  /// the flag themselves.
  bool is_busy() const { return busy_.load(); }

  /// Raises the cancel flag; the running operation notices it at its next
  /// check point. A flag raised while nothing runs is cleared by the next
  /// operation's start, so it never cancels a later operation.
  void request_cancel() { cancel_->store(true); }

  /// Shared with background tasks, which may outlive the call that started
  /// them.
  std::shared_ptr<std::atomic<bool>> cancel_flag() const { return cancel_; }

  /// Game clients started by this launcher and not yet exited; shared with
  /// the game watchers.
  std::shared_ptr<std::atomic<std::uint64_t>> running_games() const { return running_games_; }

  /// The release of the last successful resolution (it passed every
  /// validation), so that an unchanged release is not fetched again.
  std::shared_ptr<const updater::ResolvedRelease> cached_release() const { return cached_release_.get(); }
  void set_cached_release(std::shared_ptr<const updater::ResolvedRelease> release) {
    cached_release_.set(std::move(release));
  }

  /// The vetted launcher release found by the last launcher-update check.
  std::shared_ptr<const selfupdate::LauncherRelease> pending_launcher_update() const {
    return pending_launcher_update_.get();
  }
  void set_pending_launcher_update(std::shared_ptr<const selfupdate::LauncherRelease> release) {
    pending_launcher_update_.set(std::move(release));
  }

  /// The program restart_launcher starts: set by a successful launcher
  /// install, kept for the rest of the process (absent: start the running
  /// executable).
  std::optional<std::filesystem::path> restart_target() const { return restart_target_.get(); }
  void set_restart_target(std::optional<std::filesystem::path> executable) {
    restart_target_.set(std::move(executable));
  }

 private:
  std::atomic<bool> busy_{false};
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::shared_ptr<std::atomic<std::uint64_t>> running_games_;
  Guarded<std::shared_ptr<const updater::ResolvedRelease>> cached_release_;
  Guarded<std::shared_ptr<const selfupdate::LauncherRelease>> pending_launcher_update_;
  Guarded<std::optional<std::filesystem::path>> restart_target_;
};

}  // namespace morvane
