#pragma once
// One running copy of a program per user. The first copy holds a lock that
// the system releases when it dies, however it dies, so a crashed copy never
// blocks the next start; a later copy finds the lock taken, asks the first
// to come to the front and ends. Nothing of this needs a desktop bus. (On
// POSIX: a lock on `<folder>/<name>.lock`, requests through the socket
// `<folder>/<name>.sock`.)

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace morvane::platform {

class SingleInstance {
 public:
  /// Claims the lock in `folder` (created when missing). A folder that
  /// cannot be used makes this copy the first: a launcher that cannot tell
  /// still starts rather than refusing the player.
  static SingleInstance claim(const std::filesystem::path& folder, std::string_view name);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&&) = delete;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  /// Stops answering requests (waiting for a callback under way to return)
  /// and lets the lock go.
  ~SingleInstance();

  /// True for the copy that holds the lock.
  bool first() const noexcept;

  /// For a later copy: asks the first to come to the front, trying for up
  /// to `limit` while the first is still starting up. True when it was
  /// reached.
  bool ask_first_to_show(std::chrono::milliseconds limit) const;

  /// For the first copy: from now on, calls `on_show_request` once for each
  /// request of a later copy started by the same user, those made since the
  /// claim included (another user's are dropped unheard). It is called on a
  /// thread of this object's own, one request at a time, and never once the
  /// object is destroyed: it hands the work on to the thread that owns the
  /// window, and must not throw. Once per object; a later copy, or a first
  /// copy that cannot answer (it could not listen, or start its thread), is
  /// never called.
  void answer_show_requests(std::function<void()> on_show_request);

 private:
  struct State;
  explicit SingleInstance(std::unique_ptr<State> state) noexcept;

  std::unique_ptr<State> state_;
};

}  // namespace morvane::platform
