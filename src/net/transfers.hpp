#pragma once
// Transfers: requests running side by side on one thread (the downloader's
// files), each through the same hops as Request::perform. The thread that
// owns the Transfers drives them: perform() does what the network allows
// without waiting, wait() sleeps until there is more to do.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "net/request.hpp"

namespace morvane::net {

class Transfers {
 public:
  using EndHandler = std::function<void(Outcome)>;

  /// Null when the transport cannot set up a multi transfer.
  /// `max_connections` bounds the connections open at once.
  static std::unique_ptr<Transfers> create(std::size_t max_connections);

  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;
  /// Requests still running are taken out first, without an outcome.
  ~Transfers();

  /// Starts the request's first hop; false when it cannot start. Its
  /// outcome goes to `on_end` from perform(), after which the request is
  /// no longer running here; on_end may destroy it. Destroying a running
  /// request stops it without an outcome.
  bool add(Request& request, EndHandler on_end);

  /// Moves every transfer on as far as it can without waiting, follows
  /// redirects, and hands each ended request's outcome to its on_end.
  void perform();
  /// Waits up to `limit` for network activity or a wake().
  void wait(std::chrono::milliseconds limit);
  /// Ends a wait() at once; safe from any thread.
  void wake();

  /// Whether a body gate (Request::gate_body) is holding a transfer back.
  bool any_held_back() const;
  /// Lets every held-back transfer receive again; the held-back chunk may
  /// reach its receiver before this returns.
  void resume_held_back();

  struct Driver;

 private:
  explicit Transfers(std::unique_ptr<Driver> driver) noexcept;

  std::unique_ptr<Driver> driver_;
};

}  // namespace morvane::net
