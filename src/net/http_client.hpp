#pragma once
// The launcher's HTTP clients. A client holds the settings every request
// shares (user agent, limits, the built-in root certificates, no proxy, no
// automatic redirects) and a pool of transport handles whose open
// connections are reused by later requests. Requests are made with
// net::Request (request.hpp), on one thread or several at once through
// net::Transfers.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/error.hpp"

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

class EasyHandle;

/// A set of shared request settings and the transport handles (with their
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

  /// A handle configured with this client's settings; for the request
  /// machinery inside net/ (see easy_handle.hpp).
  Result<EasyHandle> new_handle();

 private:
  friend class EasyHandle;
  /// The curl share and the pool of idle handles (http_client.cpp).
  struct Shared;

  explicit HttpClient(ClientSettings settings);

  /// Takes back a handle's curl easy handle (a CURL*), with its connections.
  void give_back(void* curl) noexcept;

  ClientSettings settings_;
  /// Mozilla's set and the settings' extra roots, joined once.
  std::string trusted_roots_pem_;
  std::unique_ptr<Shared> shared_;
};

/// The two clients of a program: built once when it starts and handed to
/// everything that makes requests, so that connections, DNS answers and TLS
/// sessions are reused across commands, and a test can give its own.
struct HttpClients {
  std::shared_ptr<HttpClient> documents;  ///< feeds, release pointer, manifest, descriptor
  std::shared_ptr<HttpClient> downloads;  ///< game files and launcher builds

  /// Both clients with their default settings; `extra_roots_pem` is trusted
  /// beside Mozilla's set (test servers; the launcher itself passes none).
  static Result<HttpClients> build(std::string extra_roots_pem = {});
};

}  // namespace morvane::net
