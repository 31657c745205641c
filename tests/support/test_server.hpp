#pragma once
// In-process HTTP and HTTPS servers for tests, on cpp-httplib. A
// TestServer listens on 127.0.0.1 with a port chosen by the system, serves
// on its own threads and stops when destroyed. Tests give it routes and
// faults to play (any status, redirects, gzip bodies, bodies streamed with
// or without a declared length, slow or held back), then read what it saw:
// requests per path, their headers, connections accepted, body bytes
// handed out.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "support/temp_dir.hpp"

namespace morvane::testing {

class TestCa;

/// A request as the server received it.
struct SeenRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;  ///< names compare without letter case

  std::optional<std::string> header(const std::string& name) const;
};

/// A body the server writes piece by piece. Its bytes follow body_bytes().
/// Built as StreamedBody::declared(n).trickle(1, 250ms) and the like.
struct StreamedBody {
  std::uint64_t length = 0;
  /// Content-Length when true; chunked transfer encoding otherwise.
  bool declare_length = true;
  std::size_t piece_size = 64 * 1024;
  /// Pause before each piece (a trickling server).
  std::chrono::milliseconds gap{0};
  /// Send the headers, then nothing until release_bodies() is called.
  bool held = false;
  int status = 200;
  std::string content_type = "application/octet-stream";

  /// `length` bytes with a Content-Length header.
  static StreamedBody declared(std::uint64_t length);
  /// `length` bytes in chunked encoding, no length announced.
  static StreamedBody chunked(std::uint64_t length);
  /// The same body written `piece_size` bytes at a time, `gap` apart.
  StreamedBody trickle(std::size_t piece, std::chrono::milliseconds pause) const;
  /// The same body held back after the headers (see TestServer).
  StreamedBody hold() const;
  /// The same body under another status.
  StreamedBody with_status(int code) const;
};

/// The bytes at [offset, offset + length) of every streamed body: the
/// alphabet repeated, so a test can check any slice.
std::string body_bytes(std::uint64_t offset, std::size_t length);

/// gzip-compresses `plain` (for bodies served with Content-Encoding: gzip).
std::string gzip(std::string_view plain);

class TestServer {
 public:
  using Handler = httplib::Server::Handler;

  /// Plain HTTP.
  TestServer();
  /// HTTPS with the server certificate issued by `ca`.
  explicit TestServer(const TestCa& ca);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  /// Answers GET requests whose path matches the regular expression
  /// `pattern` (the whole path, as cpp-httplib matches routes).
  void get(const std::string& pattern, Handler handler);

  std::uint16_t port() const { return port_; }
  /// "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string origin() const;
  /// origin() followed by `path` (which starts with "/").
  std::string url(std::string_view path) const;

  std::size_t requests(const std::string& path) const;
  std::size_t total_requests() const;
  /// TCP connections accepted so far.
  std::size_t connections() const { return connections_->load(); }
  std::optional<SeenRequest> last_request(const std::string& path) const;

  /// Bytes of streamed bodies written to connections so far.
  std::uint64_t streamed_bytes() const { return streamed_bytes_.load(); }
  /// Lets bodies marked `held` flow.
  void release_bodies();
  /// Waits for `duration` unless the server is stopping; false when it is.
  /// For handlers that pace their output.
  bool pause(std::chrono::milliseconds duration);

  /// A handler that answers with `body` (see StreamedBody).
  Handler stream(StreamedBody body);

 private:
  void start();
  /// Waits until held bodies are released; false when the server stops.
  bool wait_for_release();

  TempDir files_;
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> listen_returned_{false};
  std::shared_ptr<std::atomic<std::size_t>> connections_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::atomic<std::uint64_t> streamed_bytes_{0};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool released_ = false;
  std::map<std::string, std::size_t> request_counts_;
  std::map<std::string, SeenRequest> last_requests_;
  std::size_t total_requests_ = 0;
};

/// Answers `status` with `body`.
TestServer::Handler reply(int status, std::string body = {},
                          std::string content_type = "application/octet-stream");
/// Answers a redirect to `location` (absolute or relative).
TestServer::Handler redirect(std::string location, int status = 302);
/// Answers 200 with `plain` gzip-compressed and "Content-Encoding: gzip".
TestServer::Handler gzip_reply(std::string_view plain);

/// A TCP listener on 127.0.0.1 that lets clients connect (the system
/// completes the handshake) but never reads or answers anything.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::uint16_t port() const { return port_; }
  /// "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path) const;

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

/// A local port nothing listens on (bound, then released again).
std::uint16_t closed_port();

}  // namespace morvane::testing
