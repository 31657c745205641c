#pragma once
// The launcher's HTTP clients on libcurl. A client holds the settings every
// request shares (user agent, limits, the built-in root certificates, no
// proxy, no automatic redirects) and a pool of curl handles whose open
// connections are reused by later requests. Requests are made through
// EasyHandle, which the document fetch drives with curl's easy interface
// and the downloader adds to a multi handle.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/net/transport_error.hpp"
#include "core/net/url.hpp"

namespace morvane::net {

enum class ClientKind : std::uint8_t {
  Document,  ///< small documents: asks for gzip and decodes it
  Download,  ///< files: no Accept-Encoding, bodies exactly as stored
};

struct ClientSettings {
  ClientKind kind = ClientKind::Document;
  /// Name resolution, TCP connection and TLS handshake together.
  std::chrono::milliseconds connect_limit = std::chrono::seconds(15);
  /// The longest wait for the next data of a response; restarts whenever
  /// data arrives.
  std::chrono::milliseconds read_idle_limit = std::chrono::seconds(30);
  /// Whole-request limit; absent means none.
  std::optional<std::chrono::milliseconds> total_limit = std::chrono::seconds(60);
  /// Further trusted roots (PEM) beside Mozilla's set; for test servers.
  std::string extra_roots_pem;

  /// Document client: gzip, total limit 60 s.
  static ClientSettings for_documents();
  /// Download client: no decoding, no total limit.
  static ClientSettings for_downloads();
};

/// The first URL plus at most four redirect targets.
inline constexpr std::size_t kMaxUrlsPerRequest = 5;

/// The redirect rule. Given how many URLs this request has visited so far
/// (the first one included) and the target a response names, returns the
/// reason to refuse ("too many redirects", "redirect to an insecure URL"),
/// or nothing when the redirect may be followed.
std::optional<std::string> refuse_redirect(std::size_t urls_visited, const Url& target);

/// Statuses that send the client elsewhere when they carry a Location:
/// 301, 302, 303, 307 and 308.
bool is_redirect_status(long status) noexcept;

class HttpClient;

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

  std::unique_ptr<State> state_;
};

/// A set of shared request settings and the curl handles (with their
/// connections) that requests made with it reuse. Thread-safe: any number
/// of threads may take handles at the same time. DNS answers and TLS
/// sessions are shared between all handles of a client.
class HttpClient {
 public:
  /// Builds a client. Fails only when libcurl cannot be initialised or
  /// lacks a required feature.
  static Result<std::unique_ptr<HttpClient>> build(ClientSettings settings);

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  /// Every handle taken from the client must have been destroyed.
  ~HttpClient();

  const ClientSettings& settings() const noexcept { return settings_; }

  /// A handle configured with this client's settings.
  Result<EasyHandle> new_handle();

 private:
  friend class EasyHandle;
  friend HttpClient& document_client();
  friend HttpClient& download_client();

  HttpClient(ClientSettings settings, bool process_wide);
  static Result<std::unique_ptr<HttpClient>> build(ClientSettings settings, bool process_wide);
  /// Builds a client that also trusts the test hook's roots; aborts the
  /// process when that fails.
  static HttpClient* build_process_wide(ClientSettings settings);

  bool configure(EasyHandle::State& state);
  void give_back(CURL* handle) noexcept;
  std::string trusted_roots_pem() const;

  static void lock_share(CURL* handle, curl_lock_data data, curl_lock_access access, void* user);
  static void unlock_share(CURL* handle, curl_lock_data data, void* user);

  ClientSettings settings_;
  bool process_wide_;
  CURLSH* share_ = nullptr;
  std::mutex share_locks_[CURL_LOCK_DATA_LAST];
  std::mutex pool_mutex_;
  std::vector<CURL*> idle_handles_;
};

/// The process-wide client for documents (fetch_document). Built on first
/// use under a one-time guard and shared from then on; lives until the
/// process ends. A failure to build it is fatal.
HttpClient& document_client();

/// The process-wide client for game files and launcher downloads.
HttpClient& download_client();

}  // namespace morvane::net
