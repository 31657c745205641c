#include "net/easy_handle.hpp"

#include <new>
#include <utility>

#include "foundation/product.hpp"

namespace morvane::net {

using Clock = std::chrono::steady_clock;

struct EasyHandle::State {
  HttpClient* client = nullptr;
  CURL* curl = nullptr;
  /// The client's trusted roots, handed to curl for secure hops only.
  const std::string* roots_pem = nullptr;
  curl_slist* headers = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::chrono::milliseconds idle_limit{};
  // Touched only by the thread running the transfer (curl calls back on it).
  std::optional<Clock::time_point> last_data;
  bool idle_timed_out = false;
  bool cancelled = false;
  const std::atomic<bool>* cancel_flag = nullptr;
  DataSink header_sink;
  DataSink body_sink;
  std::function<bool()> body_gate;

  void note_data() { last_data = Clock::now(); }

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
    if (state.body_gate && !state.body_gate()) return CURL_WRITEFUNC_PAUSE;
    if (state.body_sink && !state.body_sink(std::string_view(data, bytes))) return CURL_WRITEFUNC_ERROR;
    return bytes;
  }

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
  EasyHandle old(std::move(*this));
  state_ = std::move(other.state_);
  return *this;
}

EasyHandle::~EasyHandle() {
  if (!state_) return;
  // The reset inside give_back drops curl's pointers into state_ first.
  state_->client->give_back(state_->curl);
  curl_slist_free_all(state_->headers);
}

CURL* EasyHandle::get() const noexcept { return state_->curl; }

void EasyHandle::set_url(const Url& url) {
  const std::string& text = url.text();
  curl_easy_setopt(state_->curl, CURLOPT_URL, text.c_str());
  // Trust: the built-in roots only, for the hops that use them. curl
  // copies whatever roots a request carries into each connection it
  // considers (some 200 KB), which a plain local transfer need not pay for;
  // the text is the client's, kept as long as any of its handles lives.
  if (text.starts_with("https:")) {
    curl_blob blob{const_cast<char*>(state_->roots_pem->data()), state_->roots_pem->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(state_->curl, CURLOPT_CAINFO_BLOB, &blob);
  } else {
    curl_easy_setopt(state_->curl, CURLOPT_CAINFO_BLOB, static_cast<curl_blob*>(nullptr));
  }
}

void EasyHandle::set_headers(std::span<const std::string> headers) {
  curl_slist* list = curl_slist_append(nullptr, "Accept: */*");
  for (auto it = headers.begin(); list != nullptr && it != headers.end(); ++it) {
    curl_slist* grown = curl_slist_append(list, it->c_str());
    if (grown == nullptr) curl_slist_free_all(list);
    list = grown;
  }
  if (list == nullptr) throw std::bad_alloc();
  curl_easy_setopt(state_->curl, CURLOPT_HTTPHEADER, list);
  curl_slist_free_all(std::exchange(state_->headers, list));
}

void EasyHandle::set_total_limit(std::optional<std::chrono::milliseconds> limit) {
  // curl reads 0 as "no limit"; a positive limit is at least 1 ms.
  long milliseconds = 0;
  if (limit) milliseconds = limit->count() < 1 ? 1L : static_cast<long>(limit->count());
  curl_easy_setopt(state_->curl, CURLOPT_TIMEOUT_MS, milliseconds);
}

void EasyHandle::set_receive_buffer(long bytes) { curl_easy_setopt(state_->curl, CURLOPT_BUFFERSIZE, bytes); }

void EasyHandle::on_header(DataSink sink) { state_->header_sink = std::move(sink); }

void EasyHandle::on_body(DataSink sink) { state_->body_sink = std::move(sink); }

void EasyHandle::gate_body(std::function<bool()> open) { state_->body_gate = std::move(open); }

void EasyHandle::resume() { curl_easy_pause(state_->curl, CURLPAUSE_CONT); }

void EasyHandle::set_cancel_flag(const std::atomic<bool>* flag) noexcept { state_->cancel_flag = flag; }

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
  if (curl_easy_getinfo(state_->curl, CURLINFO_REDIRECT_URL, &url) != CURLE_OK || url == nullptr) {
    return std::nullopt;
  }
  return std::string(url);
}

Result<EasyHandle> EasyHandle::adopt(HttpClient& client, CURL* curl, const std::string& roots_pem) {
  auto state = std::make_unique<State>();
  state->client = &client;
  state->curl = curl;
  state->roots_pem = &roots_pem;
  EasyHandle handle(std::move(state));
  if (!handle.configure(client.settings())) {
    return std::unexpected(LauncherError::other("failed to build HTTP request"));
  }
  return handle;
}

bool EasyHandle::configure(const ClientSettings& settings) {
  State& state = *state_;
  CURL* curl = state.curl;
  state.idle_limit = settings.read_idle_limit;
  bool ok = true;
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
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_limit.count()));
  set(CURLOPT_TIMEOUT_MS, settings.total_limit ? static_cast<long>(settings.total_limit->count()) : 0L);
  if (settings.kind == ClientKind::Document) set(CURLOPT_ACCEPT_ENCODING, "gzip");

  // Trust: the built-in roots only (given with each secure hop's URL). The
  // file and folder defaults are cleared so that the system store is never
  // consulted.
  set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));

  set(CURLOPT_ERRORBUFFER, state.error_buffer);
  set(CURLOPT_HEADERFUNCTION, &State::on_header);
  set(CURLOPT_HEADERDATA, &state);
  set(CURLOPT_WRITEFUNCTION, &State::on_body);
  set(CURLOPT_WRITEDATA, &state);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &State::on_progress);
  set(CURLOPT_XFERINFODATA, &state);
  if (!ok) return false;

  state.headers = curl_slist_append(nullptr, "Accept: */*");
  if (state.headers == nullptr) return false;
  return curl_easy_setopt(curl, CURLOPT_HTTPHEADER, state.headers) == CURLE_OK;
}

}  // namespace morvane::net
