#pragma once
// EasyHandle: one configured curl easy handle, the transport under
// net::Request. Only code inside net/ uses it; everything else makes
// requests through request.hpp and transfers.hpp.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "net/transport_error.hpp"
#include "net/url.hpp"

namespace morvane::net {

/// One configured curl handle, borrowed from a client's pool and given back
/// (with its open connections) when destroyed. Used by one thread at a
/// time. The client must outlive the handle; a handle inside a multi handle
/// must be removed from it before it is destroyed.
///
/// The handle tracks the read-idle limit itself: the clock starts when the
/// connection is established and the request goes out, every header line
/// and body chunk restarts it, and curl's progress callback (at least once
/// a second) aborts the transfer once the limit has passed without data.
class EasyHandle {
 public:
  /// Receives header lines (status line and the blank line ending each
  /// header block included) or body chunks; returning false stops the
  /// transfer with a write error.
  using DataSink = std::function<bool(std::string_view)>;

  EasyHandle(EasyHandle&& other) noexcept;
  EasyHandle& operator=(EasyHandle&& other) noexcept;
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle();

  CURL* get() const noexcept;

  void set_url(const Url& url);
  /// Request headers sent besides the client's own ("Accept: */*" and the
  /// user agent), each as "Name: value".
  void set_headers(std::span<const std::string> headers);
  /// Replaces the client's total limit for the next transfers.
  void set_total_limit(std::optional<std::chrono::milliseconds> limit);
  /// curl's receive buffer: the largest body chunk handed over at once.
  void set_receive_buffer(long bytes);
  void on_header(DataSink sink);
  /// Without a sink the body is discarded.
  void on_body(DataSink sink);
  /// Asked before each body chunk: false holds the chunk back and pauses
  /// receiving (the server is not read from) until resume(); the same
  /// bytes then come to the body sink again.
  void gate_body(std::function<bool()> open);
  /// Receives again after the gate held a chunk back. The body sink may be
  /// called before this returns. Only on the thread driving the transfer.
  void resume();
  /// A flag checked while the transfer runs; once it is set the transfer
  /// stops (curl reports a callback abort, cancelled() is true).
  void set_cancel_flag(const std::atomic<bool>* flag) noexcept;

  /// Readies the handle for a new transfer: clears the error text, the
  /// abort flags and the idle clock.
  /// perform() does this itself; multi-interface users call it before
  /// adding the handle.
  void begin_transfer() noexcept;
  /// Runs one transfer on this thread (curl's easy interface).
  CURLcode perform();

  /// Describes how the last transfer ended, given curl's result for it.
  TransportError transport_error(CURLcode code) const;
  bool idle_timed_out() const noexcept;
  bool cancelled() const noexcept;
  /// Status of the last response received; 0 before any.
  long response_code() const;
  /// The absolute URL a redirect response of the last transfer points to.
  std::optional<std::string> redirect_url() const;

  struct State;

 private:
  friend class HttpClient;
  explicit EasyHandle(std::unique_ptr<State> state) noexcept;
  /// Wraps a fresh or reset curl handle of `client`, with the client's
  /// settings and this handle's callbacks. When curl refuses a setting the
  /// curl handle goes back to the client and the result is an error.
  static Result<EasyHandle> adopt(HttpClient& client, CURL* curl, const std::string& roots_pem);
  bool configure(const ClientSettings& settings);

  std::unique_ptr<State> state_;
};

}  // namespace morvane::net
