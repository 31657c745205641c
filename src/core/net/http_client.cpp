/*
 * Lends out configured curl handles and takes them back. new_handle() pops an idle handle or
 * creates one, wraps it in an EasyHandle and applies the client's settings; destroying the
 * EasyHandle resets the curl handle and returns it to the pool with its connections still open.
 * While a transfer runs, curl calls the static functions of EasyHandle::State, which feed the
 * caller's sinks, keep the idle clock and watch for cancellation. All handles of a client are
 * attached to one curl share object, whose locks live in the client.
 */
#include "core/net/http_client.hpp"

#include <cstdlib>
#include <new>
#include <utility>

#include "core/net/ca_roots.hpp"
#include "core/net/secure_url.hpp"
#include "core/net/testing_roots.hpp"
#include "core/product.hpp"
#include "platform/platform.hpp"

namespace morvane::net {

namespace {

using Clock = std::chrono::steady_clock;

/// Idle handles a client keeps (with their connections) for later requests;
/// enough for the downloader's six transfers and a few documents.
constexpr std::size_t kMaxIdleHandles = 8;

// Guards g_test_roots, which process-wide clients read each time they configure a handle.
std::mutex g_test_roots_mutex;
std::string g_test_roots;

// Puts a line break between two bundles when the first lacks one; otherwise the END line of one
// certificate would run into the BEGIN line of the next.
void append_pem(std::string& out, std::string_view pem) {
  if (pem.empty()) return;
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += pem;
}

LauncherError build_failure() { return LauncherError::other("failed to build HTTP client"); }

}  // namespace

namespace test_hooks {

// Takes effect for handles configured afterwards; those already handed out keep the roots they
// were given.
void trust_extra_root(std::string pem) {
  std::lock_guard lock(g_test_roots_mutex);
  append_pem(g_test_roots, pem);
}

}  // namespace test_hooks

// ---------------------------------------------------------------------------
// EasyHandle

struct EasyHandle::State {
  HttpClient* client = nullptr;
  // Borrowed from the client's pool; ~EasyHandle returns it.
  CURL* curl = nullptr;
  // Owned here. curl keeps only the pointer, so the list must live until it is replaced or the
  // handle is reset.
  curl_slist* headers = nullptr;
  // curl writes to this address during a transfer. The State sits on the heap, so moving the
  // EasyHandle does not change it.
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::chrono::milliseconds idle_limit{};
  // Touched only by the thread running the transfer (curl calls back on it).
  std::optional<Clock::time_point> last_data;
  bool idle_timed_out = false;
  bool cancelled = false;
  // Not owned; it must stay valid for as long as a transfer can run.
  const std::atomic<bool>* cancel_flag = nullptr;
  DataSink header_sink;
  DataSink body_sink;
  std::function<bool()> body_gate;

  void note_data() { last_data = Clock::now(); }

  // curl treats a return value other than the byte count as a failure, so a sink that answers
  // false ends the transfer here.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<State*>(user);
    const std::size_t bytes = size * count;
    state.note_data();
    if (state.header_sink && !state.header_sink(std::string_view(data, bytes))) return CURL_WRITEFUNC_ERROR;
    return bytes;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<State*>(user);
    const std::size_t bytes = size * count;
    state.note_data();
    // The gate is asked before the sink, so a chunk held back has not been consumed. curl keeps it
    // and delivers it again after resume().
    if (state.body_gate && !state.body_gate()) return CURL_WRITEFUNC_PAUSE;
    if (state.body_sink && !state.body_sink(std::string_view(data, bytes))) return CURL_WRITEFUNC_ERROR;
    return bytes;
  }

  // A non-zero return makes curl abort with CURLE_ABORTED_BY_CALLBACK. Cancellation and idling
  // both end that way, so each sets its own flag first to tell them apart afterwards.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& state = *static_cast<State*>(user);
    if (state.cancel_flag != nullptr && state.cancel_flag->load(std::memory_order_relaxed)) {
      state.cancelled = true;
      return 1;
    }
    const auto now = Clock::now();
    if (!state.last_data) {
      // The idle clock starts once the connection (TLS included) is up and
      // the request goes out; until then the connect limit governs.
      curl_off_t pretransfer = 0;
      if (curl_easy_getinfo(state.curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) != CURLE_OK || pretransfer <= 0) {
        return 0;
      }
      state.last_data = now;
    }
    // With a limit of 30 s and the last data at 10 s, the first callback at or after 40 s aborts.
    if (now - *state.last_data >= state.idle_limit) {
      state.idle_timed_out = true;
      return 1;
    }
    return 0;
  }
};

EasyHandle::EasyHandle(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}

EasyHandle::EasyHandle(EasyHandle&& other) noexcept = default;

EasyHandle& EasyHandle::operator=(EasyHandle&& other) noexcept {
  // The local takes over the current state, so its destructor returns that curl handle to its pool
  // once the new state is in place.
  EasyHandle old(std::move(*this));
  state_ = std::move(other.state_);
  return *this;
}

EasyHandle::~EasyHandle() {
  // A moved-from handle has no state and nothing to return.
  if (!state_) return;
  // The reset inside give_back drops curl's pointers into state_ first.
  state_->client->give_back(state_->curl);
  curl_slist_free_all(state_->headers);
}

// Like the other accessors and setters, this needs a state and must not be called on a moved-from
// handle.
CURL* EasyHandle::get() const noexcept { return state_->curl; }

void EasyHandle::set_url(const Url& url) {
  const std::string text = url.text();
  // curl copies the string, so the local may go out of scope.
  curl_easy_setopt(state_->curl, CURLOPT_URL, text.c_str());
}

void EasyHandle::set_headers(std::span<const std::string> headers) {
  // The new list replaces the old one entirely, so the client's own Accept line has to be added
  // again. Repeated calls do not accumulate headers.
  curl_slist* list = curl_slist_append(nullptr, "Accept: */*");
  for (auto it = headers.begin(); list != nullptr && it != headers.end(); ++it) {
    curl_slist* grown = curl_slist_append(list, it->c_str());
    // A failed append returns null and leaves the old list untouched, so it is freed here; the
    // null then ends the loop.
    if (grown == nullptr) curl_slist_free_all(list);
    list = grown;
  }
  if (list == nullptr) throw std::bad_alloc();
  curl_easy_setopt(state_->curl, CURLOPT_HTTPHEADER, list);
  // The old list is freed only after curl has been pointed at the new one.
  curl_slist_free_all(std::exchange(state_->headers, list));
}

void EasyHandle::set_total_limit(std::optional<std::chrono::milliseconds> limit) {
  // curl reads 0 as "no limit"; a positive limit is at least 1 ms.
  long milliseconds = 0;
  if (limit) milliseconds = limit->count() < 1 ? 1L : static_cast<long>(limit->count());
  curl_easy_setopt(state_->curl, CURLOPT_TIMEOUT_MS, milliseconds);
}

void EasyHandle::on_header(DataSink sink) { state_->header_sink = std::move(sink); }

void EasyHandle::on_body(DataSink sink) { state_->body_sink = std::move(sink); }

void EasyHandle::gate_body(std::function<bool()> open) { state_->body_gate = std::move(open); }

void EasyHandle::resume() { curl_easy_pause(state_->curl, CURLPAUSE_CONT); }

void EasyHandle::set_cancel_flag(const std::atomic<bool>* flag) noexcept { state_->cancel_flag = flag; }

// Needed between the hops of one request too: a `last_data` left from the previous transfer would
// start the idle clock before the new connection is up.
void EasyHandle::begin_transfer() noexcept {
  state_->error_buffer[0] = '\0';
  state_->last_data.reset();
  state_->idle_timed_out = false;
  state_->cancelled = false;
}

CURLcode EasyHandle::perform() {
  begin_transfer();
  return curl_easy_perform(state_->curl);
}

TransportError EasyHandle::transport_error(CURLcode code) const {
  TransportError error;
  error.code = code;
  error.detail = state_->error_buffer;
  // The code alone is not enough, because a cancelled transfer ends with the same one.
  error.idle_timeout = state_->idle_timed_out && code == CURLE_ABORTED_BY_CALLBACK;
  return error;
}

bool EasyHandle::idle_timed_out() const noexcept { return state_->idle_timed_out; }

bool EasyHandle::cancelled() const noexcept { return state_->cancelled; }

long EasyHandle::response_code() const {
  long code = 0;
  curl_easy_getinfo(state_->curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::optional<std::string> EasyHandle::redirect_url() const {
  char* url = nullptr;
  // curl works out this URL itself when it is not following redirects. The text belongs to the
  // handle, so a copy is returned.
  if (curl_easy_getinfo(state_->curl, CURLINFO_REDIRECT_URL, &url) != CURLE_OK || url == nullptr) {
    return std::nullopt;
  }
  return std::string(url);
}

// ---------------------------------------------------------------------------
// Settings and the redirect rule

ClientSettings ClientSettings::for_documents() { return ClientSettings{}; }

ClientSettings ClientSettings::for_downloads() {
  ClientSettings settings;
  settings.kind = ClientKind::Download;
  // The default of 60 s would cut off large files; the read-idle limit still ends a stalled
  // transfer.
  settings.total_limit.reset();
  return settings;
}

// With a maximum of 5, a request that has visited four URLs may go on to a fifth, and one that has
// visited five is refused. The count is tested before the target.
std::optional<std::string> refuse_redirect(std::size_t urls_visited, const Url& target) {
  if (urls_visited >= kMaxUrlsPerRequest) return "too many redirects";
  if (!ensure_secure_url(target)) return "redirect to an insecure URL";
  return std::nullopt;
}

// An explicit list and not a 3xx range, so 300 and 304, for example, are not treated as redirects.
bool is_redirect_status(long status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// ---------------------------------------------------------------------------
// HttpClient

HttpClient::HttpClient(ClientSettings settings, bool process_wide)
    : settings_(std::move(settings)), process_wide_(process_wide) {}

HttpClient::~HttpClient() {
  // The handles go first: curl refuses to free a share object that is still attached to a handle.
  for (CURL* handle : idle_handles_) curl_easy_cleanup(handle);
  if (share_ != nullptr) curl_share_cleanup(share_);
}

Result<std::unique_ptr<HttpClient>> HttpClient::build(ClientSettings settings) {
  return build(std::move(settings), false);
}

Result<std::unique_ptr<HttpClient>> HttpClient::build(ClientSettings settings, bool process_wide) {
  // Runs once per process, on the first build. A failure is remembered, and every later build
  // fails as well.
  static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global_init != CURLE_OK) return std::unexpected(build_failure());

  // The constructor is private, so std::make_unique cannot be used.
  std::unique_ptr<HttpClient> client(new HttpClient(std::move(settings), process_wide));
  client->share_ = curl_share_init();
  if (client->share_ == nullptr) return std::unexpected(build_failure());
  // Connections are deliberately not shared here: libcurl's shared
  // connection cache is not safe across threads. Each pooled handle keeps
  // its own connections instead, and the pool hands them to later requests.
  CURLSH* share = client->share_;
  // The client's address becomes the callbacks' user data, so the client must stay where it is; it
  // is held by pointer and cannot be copied. The lock functions are in place before any data is
  // shared.
  const bool shared = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &HttpClient::lock_share) == CURLSHE_OK &&
                      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &HttpClient::unlock_share) == CURLSHE_OK &&
                      curl_share_setopt(share, CURLSHOPT_USERDATA, client.get()) == CURLSHE_OK &&
                      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!shared) return std::unexpected(build_failure());

  // Configuring one handle proves that this libcurl accepts every setting.
  if (auto probe = client->new_handle(); !probe) return std::unexpected(build_failure());
  return client;
}

// Each kind of shared data has its own mutex, so a DNS lookup does not wait for the TLS session
// cache. The access type is ignored: readers lock exclusively too.
void HttpClient::lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpClient*>(user)->share_locks_[data].lock();
}

void HttpClient::unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpClient*>(user)->share_locks_[data].unlock();
}

std::string HttpClient::trusted_roots_pem() const {
  std::string pem(kMozillaRootsPem);
  append_pem(pem, settings_.extra_roots_pem);
  // Only process-wide clients trust the test hook's roots; one made through the public build()
  // gets just its own extra roots.
  if (process_wide_) {
    std::lock_guard lock(g_test_roots_mutex);
    append_pem(pem, g_test_roots);
  }
  return pem;
}

Result<EasyHandle> HttpClient::new_handle() {
  CURL* curl = nullptr;
  {
    // The lock covers the pool alone, not the curl calls below. The handle returned last is taken
    // first, as its connections are the likeliest to be still open.
    std::lock_guard lock(pool_mutex_);
    if (!idle_handles_.empty()) {
      curl = idle_handles_.back();
      idle_handles_.pop_back();
    }
  }
  if (curl == nullptr) {
    curl = curl_easy_init();
    if (curl == nullptr) return std::unexpected(LauncherError::other("failed to build HTTP request"));
    // Kept across curl_easy_reset, like the handle's connections.
    if (curl_easy_setopt(curl, CURLOPT_SHARE, share_) != CURLE_OK) {
      // No EasyHandle owns the curl handle yet, so it has to be freed by hand.
      curl_easy_cleanup(curl);
      return std::unexpected(LauncherError::other("failed to build HTTP request"));
    }
  }
  auto state = std::make_unique<EasyHandle::State>();
  state->client = this;
  state->curl = curl;
  state->idle_limit = settings_.read_idle_limit;
  // Ownership passes on before configuring: if configure() fails, the destructor puts the curl
  // handle back into the pool.
  EasyHandle handle(std::move(state));
  if (!configure(*handle.state_)) return std::unexpected(LauncherError::other("failed to build HTTP request"));
  return handle;
}

// Runs for reused handles as well, since the reset in give_back() has wiped their options. It also
// points curl at `state`, which must therefore stay at its address until the handle is given back.
bool HttpClient::configure(EasyHandle::State& state) {
  CURL* curl = state.curl;
  bool ok = true;
  // After the first failure no further option is set, and the single check of `ok` below covers
  // them all.
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(curl, option, value) == CURLE_OK; };

  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_USERAGENT, std::string(product::kUserAgent).c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are followed by our own code so every hop meets the rules.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // No proxy, not even one named by the environment.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_limit.count()));
  set(CURLOPT_TIMEOUT_MS, settings_.total_limit ? static_cast<long>(settings_.total_limit->count()) : 0L);
  if (settings_.kind == ClientKind::Document) set(CURLOPT_ACCEPT_ENCODING, "gzip");

  // Trust: the built-in roots only. The file and folder defaults are
  // cleared so that the system store is never consulted.
  const std::string roots = trusted_roots_pem();
  // With the copy flag curl keeps its own bytes, so `roots` may go out of scope when this function
  // returns.
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
  set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  set(CURLOPT_CAINFO_BLOB, &blob);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));

  set(CURLOPT_ERRORBUFFER, state.error_buffer);
  set(CURLOPT_HEADERFUNCTION, &EasyHandle::State::on_header);
  set(CURLOPT_HEADERDATA, &state);
  set(CURLOPT_WRITEFUNCTION, &EasyHandle::State::on_body);
  set(CURLOPT_WRITEDATA, &state);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &EasyHandle::State::on_progress);
  set(CURLOPT_XFERINFODATA, &state);
  if (!ok) return false;

  // Stored in the state before curl sees it, so ~EasyHandle frees the list even if setting the
  // option fails.
  state.headers = curl_slist_append(nullptr, "Accept: */*");
  if (state.headers == nullptr) return false;
  return curl_easy_setopt(curl, CURLOPT_HTTPHEADER, state.headers) == CURLE_OK;
}

void HttpClient::give_back(CURL* handle) noexcept {
  // Forget everything request-specific; keep connections, DNS and TLS
  // session caches and the share.
  curl_easy_reset(handle);
  {
    std::lock_guard lock(pool_mutex_);
    // With eight handles already idle, a ninth is closed along with its connections.
    if (idle_handles_.size() < kMaxIdleHandles) {
      idle_handles_.push_back(handle);
      return;
    }
  }
  // Done outside the lock, so closing connections does not hold up threads that want a handle.
  curl_easy_cleanup(handle);
}

HttpClient* HttpClient::build_process_wide(ClientSettings settings) {
  auto built = build(std::move(settings), true);
  // The accessors below return a plain reference and cannot report an error, so the process ends
  // here.
  if (!built) {
    platform::write_stderr_line("failed to build HTTP client");
    std::abort();
  }
  // Never destroyed: requests may still run on other threads while the
  // process exits.
  return built->release();
}

HttpClient& document_client() {
  static HttpClient* const client = HttpClient::build_process_wide(ClientSettings::for_documents());
  return *client;
}

// A client of its own, so download handles and their connections are pooled apart from those for
// documents.
HttpClient& download_client() {
  static HttpClient* const client = HttpClient::build_process_wide(ClientSettings::for_downloads());
  return *client;
}

}  // namespace morvane::net
