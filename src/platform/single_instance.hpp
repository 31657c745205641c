#pragma once
// One running copy of a program per user. The first copy holds a lock on
// `<folder>/<name>.lock` and listens on the socket `<folder>/<name>.sock`;
// a later copy finds the lock taken, connects, asks the first to come to
// the front and ends. The lock is released by the system when its holder
// dies, so a crashed copy never blocks the next start, and nothing of this
// needs a desktop bus.

#include <chrono>
#include <filesystem>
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
  ~SingleInstance();

  /// True for the copy that holds the lock.
  bool first() const noexcept { return first_; }

  /// For a later copy: asks the first to come to the front, trying for up
  /// to `limit` while the first is still starting up. True when it was
  /// reached.
  bool ask_first_to_show(std::chrono::milliseconds limit) const;

  /// For the first copy: the listening socket, to watch for readability,
  /// or -1 when there is none.
  int listening_descriptor() const noexcept { return listener_; }

  /// For the first copy: takes every waiting request and answers how many
  /// came from this user (others are closed unheard).
  int take_requests() const;

 private:
  SingleInstance(std::filesystem::path socket_path, int lock, int listener, bool first) noexcept;

  std::filesystem::path socket_path_;
  int lock_ = -1;
  int listener_ = -1;
  bool first_ = true;
};

}  // namespace morvane::platform
