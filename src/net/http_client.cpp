/*
 * Builds HTTP clients and lends out their curl handles. new_handle() takes an idle handle from the
 * pool or makes one, and EasyHandle::adopt configures it; when that EasyHandle is destroyed,
 * give_back() resets the curl handle and returns it to the pool. All handles of a client share DNS
 * and TLS session data through one curl share object, while open connections stay with the single
 * handle. A client must therefore outlive the handles it lends.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <mutex>
#include <utility>
#include <vector>

#include "net/ca_roots.hpp"
#include "net/easy_handle.hpp"

namespace morvane::net {

namespace {

/// Idle handles a client keeps (with their connections) for later requests;
/// enough for the downloader's six transfers and a few documents.
constexpr std::size_t kMaxIdleHandles = 8;

void append_pem(std::string& out, std::string_view pem) {
  if (pem.empty()) return;
  // Keeps one block's END line and the next block's BEGIN line from running together, which would
  // spoil both certificates.
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += pem;
}

LauncherError build_failure() { return LauncherError::other("failed to build HTTP client"); }

}  // namespace

// Lives on the heap behind a unique_ptr because curl keeps its address as the user data of the
// lock callbacks.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by curl's own enum, so DNS and TLS session
  // access do not block each other.
  std::mutex share_locks[CURL_LOCK_DATA_LAST];
  std::mutex pool_mutex;
  std::vector<CURL*> idle_handles;

  // Handles go first: curl refuses to clean up a share that a handle is still attached to.
  ~Shared() {
    for (CURL* handle : idle_handles) curl_easy_cleanup(handle);
    if (share != nullptr) curl_share_cleanup(share);
  }

  // The access kind is ignored, so curl's shared reads also take the mutex exclusively.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->share_locks[data].lock();
  }

  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->share_locks[data].unlock(); }
};

ClientSettings ClientSettings::for_documents() { return ClientSettings{}; }

ClientSettings ClientSettings::for_downloads() {
  ClientSettings settings;
  settings.kind = ClientKind::Download;
  // With no total limit the handle is given a timeout of 0, which curl reads as none; the idle
  // limit still ends a stalled transfer.
  settings.total_limit.reset();
  return settings;
}

HttpClient::HttpClient(ClientSettings settings)
    : settings_(std::move(settings)), trusted_roots_pem_(kMozillaRootsPem), shared_(std::make_unique<Shared>()) {
  // Must be finished before a handle exists: handles point curl at this text without copying it,
  // so a later change could leave them with a dangling pointer.
  append_pem(trusted_roots_pem_, settings_.extra_roots_pem);
}

HttpClient::~HttpClient() = default;

Result<std::unique_ptr<HttpClient>> HttpClient::build(ClientSettings settings) {
  // A function-local static runs once even when threads race here, and a failure is remembered for
  // later calls.
  static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global_init != CURLE_OK) return std::unexpected(build_failure());

  std::unique_ptr<HttpClient> client(new HttpClient(std::move(settings)));
  Shared& shared = *client->shared_;
  shared.share = curl_share_init();
  if (shared.share == nullptr) return std::unexpected(build_failure());
  // Connections are deliberately not shared here: libcurl's shared
  // connection cache is not safe across threads. Each pooled handle keeps
  // its own connections instead, and the pool hands them to later requests.
  CURLSH* share = shared.share;
  // The lock callbacks and their user data are set before any data is shared, and the chain stops
  // at the first refusal.
  const bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_USERDATA, &shared) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) return std::unexpected(build_failure());

  // Configuring one handle proves that this libcurl accepts every setting.
  if (auto probe = client->new_handle(); !probe) return std::unexpected(build_failure());
  // The probe is already destroyed here, so its curl handle waits in the pool for the first
  // request.
  return client;
}

Result<EasyHandle> HttpClient::new_handle() {
  CURL* curl = nullptr;
  {
    std::lock_guard lock(shared_->pool_mutex);
    if (!shared_->idle_handles.empty()) {
      // Takes the handle returned last, whose connections are the likeliest to be still open.
      curl = shared_->idle_handles.back();
      shared_->idle_handles.pop_back();
    }
  }
  if (curl == nullptr) {
    curl = curl_easy_init();
    if (curl == nullptr) return std::unexpected(LauncherError::other("failed to build HTTP request"));
    // Kept across curl_easy_reset, like the handle's connections.
    if (curl_easy_setopt(curl, CURLOPT_SHARE, shared_->share) != CURLE_OK) {
      // No EasyHandle owns the curl handle yet, so it has to be released by hand.
      curl_easy_cleanup(curl);
      return std::unexpected(LauncherError::other("failed to build HTTP request"));
    }
  }
  return EasyHandle::adopt(*this, curl, trusted_roots_pem_);
}

void HttpClient::give_back(void* curl) noexcept {
  CURL* handle = curl;
  // Forget everything request-specific; keep connections, DNS and TLS
  // session caches and the share.
  curl_easy_reset(handle);
  {
    // The reset comes before this lock because another thread may take the handle as soon as it is
    // in the pool.
    std::lock_guard lock(shared_->pool_mutex);
    if (shared_->idle_handles.size() < kMaxIdleHandles) {
      shared_->idle_handles.push_back(handle);
      return;
    }
  }
  // Reached when eight handles are already idle. Closing this one's connections happens outside
  // the lock, so other threads need not wait for it.
  curl_easy_cleanup(handle);
}

Result<HttpClients> HttpClients::build(std::string extra_roots_pem) {
  auto documents_settings = ClientSettings::for_documents();
  auto downloads_settings = ClientSettings::for_downloads();
  // Copied for the first client and moved for the second; the other order would hand on a
  // moved-from string.
  documents_settings.extra_roots_pem = extra_roots_pem;
  downloads_settings.extra_roots_pem = std::move(extra_roots_pem);
  auto documents = HttpClient::build(std::move(documents_settings));
  if (!documents) return std::unexpected(std::move(documents.error()));
  auto downloads = HttpClient::build(std::move(downloads_settings));
  if (!downloads) return std::unexpected(std::move(downloads.error()));
  return HttpClients{std::move(*documents), std::move(*downloads)};
}

}  // namespace morvane::net
