/*
 * Runs HTTP and HTTPS servers inside the test process and records what reaches them. Both
 * constructors prepare server_ and then share start(), which installs the counting pool and the
 * recording hook before it binds and starts the accept loop on its own thread. Handlers run on
 * pool threads, so the request records and the stopping and released flags sit behind mutex_, and
 * changed_ wakes handlers that are pausing or holding a body. The destructor raises the stopping
 * flag first, so those handlers give up and the join can finish. Raw sockets cover two further
 * cases, a listener that stays silent and a port with no listener.
 */
#include "support/test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

#include "support/test_ca.hpp"

namespace morvane::testing {

namespace {

/// Idle keep-alive connections hold a server thread this long after the
/// last request (also the longest a stopping server waits for them).
constexpr time_t kKeepAliveSeconds = 2;
/// Generous bound for a held body; a test releases it or stops the server.
constexpr auto kHoldBound = std::chrono::seconds(60);
/// Threads serving connections; trickling and held bodies each keep one.
constexpr std::size_t kServerThreads = 16;

/// httplib's thread pool, counting the connections it is handed.
class CountingPool : public httplib::ThreadPool {
 public:
  // The counter is shared because httplib owns and deletes the pool. The total stays readable from
  // TestServer whether or not a pool exists at that moment.
  CountingPool(std::size_t threads, std::shared_ptr<std::atomic<std::size_t>> count)
      : httplib::ThreadPool(threads), count_(std::move(count)) {}

  // httplib enqueues one job per accepted connection, so further requests on a kept-alive
  // connection add nothing. Counting before queueing means a connection is already included when
  // its handler runs.
  void enqueue(std::function<void()> job) override {
    count_->fetch_add(1);
    httplib::ThreadPool::enqueue(std::move(job));
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> count_;
};

void ignore_broken_pipes() {
  // A client that hangs up mid-body must not kill the test process when
  // the server writes through OpenSSL (which does not suppress SIGPIPE).
  static std::once_flag once;
  // The signal disposition belongs to the whole process, so setting it once covers later servers
  // too. A write to a closed connection then fails with an error and does not raise a fatal
  // signal.
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

std::uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("getsockname failed");
  }
  // The kernel fills in the port in network byte order, so it must be converted before it is put
  // in a URL.
  return ntohs(address.sin_port);
}

int loopback_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free port, so test programs running side by side do not collide.
  // bound_port() finds out which one it chose.
  address.sin_port = 0;
  // Once listen succeeds, the kernel completes handshakes by itself and queues the connections,
  // which is why clients can connect although nothing here calls accept. The caller owns the
  // returned descriptor.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  return fd;
}

}  // namespace

std::optional<std::string> SeenRequest::header(const std::string& name) const {
  // An absent header gives nullopt, while one sent with an empty value gives an empty string. If a
  // name was sent more than once, a single value is returned.
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

StreamedBody StreamedBody::declared(std::uint64_t length) {
  StreamedBody body;
  body.length = length;
  return body;
}

StreamedBody StreamedBody::chunked(std::uint64_t length) {
  // The length is still kept, because stream() needs it to know where to end the body; it is just
  // not announced to the client.
  StreamedBody body = declared(length);
  body.declare_length = false;
  return body;
}

// Changes a copy, so calls can be chained and the original reused. For example,
// declared(10).trickle(3, 5ms) is written as pieces of 3, 3, 3 and 1 bytes, with a pause before
// each.
StreamedBody StreamedBody::trickle(std::size_t piece, std::chrono::milliseconds pause) const {
  StreamedBody body = *this;
  body.piece_size = piece;
  body.gap = pause;
  return body;
}

StreamedBody StreamedBody::hold() const {
  StreamedBody body = *this;
  body.held = true;
  return body;
}

StreamedBody StreamedBody::with_status(int code) const {
  StreamedBody body = *this;
  body.status = code;
  return body;
}

std::string body_bytes(std::uint64_t offset, std::size_t length) {
  // Copied from a prepared run of the alphabet: big bodies stay cheap to
  // produce even in sanitizer builds.
  static const std::string run = [] {
    // The size must stay a multiple of 26, so that the run ends on z and an append that reaches
    // its end can go on from a.
    std::string text(26 * 4096, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
  }();
  std::string bytes;
  bytes.reserve(length);
  // Only the position within the alphabet matters. Offset 28 with length 3 starts at index 2 and
  // gives "cde".
  std::size_t start = static_cast<std::size_t>(offset % 26);
  while (bytes.size() < length) {
    const std::size_t take = std::min(length - bytes.size(), run.size() - start);
    bytes.append(run, start, take);
    start = (start + take) % 26;
  }
  return bytes;
}

std::string gzip(std::string_view plain) {
  httplib::detail::gzip_compressor compressor;
  std::string packed;
  // The true argument marks this input as the last, which makes the compressor finish the stream.
  // Output may arrive in several pieces, so the callback appends.
  const bool ok = compressor.compress(plain.data(), plain.size(), true, [&](const char* data, std::size_t size) {
    packed.append(data, size);
    return true;
  });
  if (!ok) throw std::runtime_error("gzip failed");
  return packed;
}

TestServer::TestServer() {
  server_ = std::make_unique<httplib::Server>();
  start();
}

TestServer::TestServer(const TestCa& ca) : tls_(true) {
  const auto files = ca.write_server_files(files_.path());
  auto server = std::make_unique<httplib::SSLServer>(files.cert.c_str(), files.key.c_str());
  // The httplib constructor does not throw on a bad certificate or key, so the failure has to be
  // asked for here, before a client meets it as a connection error.
  if (!server->is_valid()) throw std::runtime_error("TLS test server could not load its certificate");
  server_ = std::move(server);
  start();
}

void TestServer::start() {
  ignore_broken_pipes();
  // httplib calls this when it starts listening and takes ownership of the raw pointer. The lambda
  // holds its own reference to the counter.
  server_->new_task_queue = [count = connections_] { return new CountingPool(kServerThreads, count); };
  server_->set_keep_alive_timeout(kKeepAliveSeconds);
  // Never retire a connection after a few requests: tests count them.
  server_->set_keep_alive_max_count(100000);
  // Runs before routing, so requests that match no route are counted as well. Returning Unhandled
  // lets httplib carry on with the normal route lookup.
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    std::lock_guard lock(mutex_);
    ++total_requests_;
    ++request_counts_[request.path];
    last_requests_[request.path] = SeenRequest{request.method, request.path, request.headers};
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Binding happens before the thread starts, so port_ is settled when the constructor returns and
  // origin() can be used at once.
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("test server could not bind");
  port_ = static_cast<std::uint16_t>(port);
  // The socket already listens: connections queue until the loop accepts.
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    // Set also when listening fails straight away. Without it the destructor could wait forever
    // for a loop that is no longer going to run.
    listen_returned_ = true;
  });
}

TestServer::~TestServer() {
  {
    // Setting the flag under the mutex closes the gap between a handler's check of it and its
    // going to sleep, in which the notification would be missed.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // stop() only acts once the accept loop runs; it starts right away.
  while (!server_->is_running() && !listen_returned_) std::this_thread::yield();
  server_->stop();
  // Handlers use the mutex, the flags and the records, so the loop and its pool must be finished
  // before the members are destroyed.
  thread_.join();
}

void TestServer::get(const std::string& pattern, Handler handler) { server_->Get(pattern, std::move(handler)); }

std::string TestServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string TestServer::url(std::string_view path) const { return origin() + std::string(path); }

std::size_t TestServer::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = request_counts_.find(path);
  return it == request_counts_.end() ? 0 : it->second;
}

std::size_t TestServer::total_requests() const {
  std::lock_guard lock(mutex_);
  return total_requests_;
}

std::optional<SeenRequest> TestServer::last_request(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = last_requests_.find(path);
  if (it == last_requests_.end()) return std::nullopt;
  // The copy is made under the lock, so the caller can read it while newer requests replace the
  // stored one.
  return it->second;
}

void TestServer::release_bodies() {
  {
    std::lock_guard lock(mutex_);
    // Nothing sets this back, so held bodies requested after the release flow without waiting.
    released_ = true;
  }
  changed_.notify_all();
}

bool TestServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value, so a full pause yields true. release_bodies() signals
  // the same condition variable, but the predicate keeps such a wake-up from cutting the pause
  // short.
  return !changed_.wait_for(lock, duration, [this] { return stopping_; });
}

bool TestServer::wait_for_release() {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kHoldBound, [this] { return released_ || stopping_; });
  // Stopping wins when both flags are set. If the bound runs out with neither set, the result is
  // true and the body is sent.
  return !stopping_;
}

TestServer::Handler TestServer::stream(StreamedBody body) {
  // httplib calls the content provider after this handler has returned, so the body description is
  // captured by value and not by reference.
  return [this, body](const httplib::Request&, httplib::Response& response) {
    response.status = body.status;
    // Writes the next piece at `offset`; false ends the body early.
    auto write_piece = [this, body](std::size_t offset, httplib::DataSink& sink) {
      // The hold applies to the first piece alone; later offsets skip it.
      if (offset == 0 && body.held && !wait_for_release()) return false;
      if (body.gap.count() > 0 && !pause(body.gap)) return false;
      // The last piece shrinks to what is left: 150000 bytes in pieces of 65536 go out as 65536,
      // 65536 and 18928.
      const std::size_t size =
          static_cast<std::size_t>(std::min<std::uint64_t>(body.piece_size, body.length - offset));
      const std::string piece = body_bytes(offset, size);
      if (!sink.write(piece.data(), piece.size())) return false;
      streamed_bytes_ += size;
      return true;
    };
    // declared(0) goes to the chunked branch, which ends it at once.
    if (body.declare_length && body.length > 0) {
      response.set_content_provider(
          static_cast<std::size_t>(body.length), body.content_type,
          [write_piece](std::size_t offset, std::size_t, httplib::DataSink& sink) { return write_piece(offset, sink); });
    } else {
      response.set_chunked_content_provider(
          body.content_type, [write_piece, length = body.length](std::size_t offset, httplib::DataSink& sink) {
            // Checked before write_piece, where the unsigned subtraction of offset from length
            // relies on it. An empty body ends here without any hold or pause.
            if (offset >= length) {
              sink.done();
              return true;
            }
            return write_piece(offset, sink);
          });
    }
  };
}

TestServer::Handler reply(int status, std::string body, std::string content_type) {
  return [status, body = std::move(body), content_type = std::move(content_type)](const httplib::Request&,
                                                                                  httplib::Response& response) {
    response.status = status;
    // With an empty body no content is set, so the response carries no Content-Type from here.
    if (!body.empty()) response.set_content(body, content_type);
  };
}

TestServer::Handler redirect(std::string location, int status) {
  return [location = std::move(location), status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_header("Location", location);
  };
}

TestServer::Handler gzip_reply(std::string_view plain) {
  // Compresses once, when the handler is made. A failure then throws in the test and not on a
  // server thread, and repeated requests get identical bytes.
  return [packed = gzip(plain)](const httplib::Request&, httplib::Response& response) {
    response.status = 200;
    response.set_header("Content-Encoding", "gzip");
    // Not a compressible type for httplib, so it sends the bytes as they are.
    response.set_content(packed, "application/octet-stream");
  };
}

// socket_ is declared before port_ and so is initialised first, which bound_port() depends on.
SilentServer::SilentServer() : socket_(loopback_listener()), port_(bound_port(socket_)) {}

SilentServer::~SilentServer() { ::close(socket_); }

std::string SilentServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// The system may hand the port out again after the close, so ask for it shortly before use.
std::uint16_t closed_port() {
  const int fd = loopback_listener();
  const std::uint16_t port = bound_port(fd);
  ::close(fd);
  return port;
}

}  // namespace morvane::testing
