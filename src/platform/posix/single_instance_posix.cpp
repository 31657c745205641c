#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace morvane::platform {

namespace {

/// The socket's address. A path too long for an address (a deep data
/// folder) is reached through the folder's descriptor instead, which
/// Linux resolves like the folder itself.
struct SocketAddress {
  sockaddr_un address{};
  int folder = -1;  ///< held open while the address is used

  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;
  SocketAddress() = default;
  ~SocketAddress() {
    if (folder >= 0) ::close(folder);
  }
};

bool fill_address(const std::filesystem::path& path, SocketAddress& out) {
  out.address.sun_family = AF_UNIX;
  std::string text = path.string();
  if (text.size() >= sizeof(out.address.sun_path)) {
    out.folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.folder < 0) return false;
    text = "/proc/self/fd/" + std::to_string(out.folder) + "/" + path.filename().string();
    if (text.size() >= sizeof(out.address.sun_path)) return false;
  }
  std::memcpy(out.address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

int listen_at(const std::filesystem::path& path) {
  SocketAddress where;
  if (!fill_address(path, where)) return -1;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return -1;
  // Only the lock holder gets here, so whatever holds the name is a
  // socket left by a copy that died.
  ::unlink(where.address.sun_path);
  const mode_t previous = ::umask(0077);  // the socket is for this user only
  const bool bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&where.address), sizeof(where.address)) == 0;
  ::umask(previous);
  if (!bound || ::listen(listener, 8) != 0) {
    ::close(listener);
    return -1;
  }
  return listener;
}

bool connect_once(const std::filesystem::path& path) {
  SocketAddress where;
  if (!fill_address(path, where)) return false;
  const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection < 0) return false;
  bool reached = ::connect(connection, reinterpret_cast<const sockaddr*>(&where.address), sizeof(where.address)) == 0;
  if (reached) {
    constexpr char kRequest[] = "show\n";
    reached = ::send(connection, kRequest, sizeof(kRequest) - 1, MSG_NOSIGNAL) > 0;
  }
  ::close(connection);
  return reached;
}

/// Accepts every waiting connection; calls `on_request` for each one
/// made by this user and drops the others unheard.
void take_requests(int listener, const std::function<void()>& on_request) {
  while (true) {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // nothing more waiting
    }
    ucred peer{};
    socklen_t size = sizeof(peer);
    const bool from_this_user =
        ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
    ::close(connection);
    if (from_this_user) on_request();
  }
}

/// Answers requests until `stop` becomes readable (or the listener fails).
void answer_until_stopped(int listener, int stop, const std::function<void()>& on_request) {
  pollfd watched[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
  while (true) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents != 0 || (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
    if ((watched[0].revents & POLLIN) != 0) take_requests(listener, on_request);
  }
}

}  // namespace

struct SingleInstance::State {
  std::filesystem::path socket_path;
  int lock = -1;
  int listener = -1;
  bool first = true;
  /// While requests are answered: the thread, and the pipe whose write end
  /// tells it to stop.
  std::thread answering;
  int stop_read = -1;
  int stop_write = -1;

  State(std::filesystem::path socket_path_, int lock_, int listener_, bool first_)
      : socket_path(std::move(socket_path_)), lock(lock_), listener(listener_), first(first_) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    if (answering.joinable()) {
      // Closing the write end makes the read end readable (end of file).
      ::close(stop_write);
      answering.join();
      ::close(stop_read);
    }
    if (listener >= 0) ::close(listener);
    if (lock >= 0) ::close(lock);  // releases the lock
  }
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept = default;

SingleInstance::~SingleInstance() = default;

bool SingleInstance::first() const noexcept { return state_->first; }

SingleInstance SingleInstance::claim(const std::filesystem::path& folder, std::string_view name) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::filesystem::path socket_path = folder / (std::string(name) + ".sock");
  const std::filesystem::path lock_path = folder / (std::string(name) + ".lock");
  auto alone = [&](bool first) {
    return SingleInstance(std::make_unique<State>(std::move(socket_path), -1, -1, first));
  };
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (lock < 0) return alone(true);
  struct stat info {};
  if (::fstat(lock, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(lock);
    return alone(true);
  }
  int locked;
  do {
    locked = ::flock(lock, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const bool held_elsewhere = errno == EWOULDBLOCK;
    ::close(lock);
    return alone(!held_elsewhere);
  }
  const int listener = listen_at(socket_path);
  return SingleInstance(std::make_unique<State>(std::move(socket_path), lock, listener, true));
}

bool SingleInstance::ask_first_to_show(std::chrono::milliseconds limit) const {
  // The first copy may hold the lock but not listen yet: it is starting.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (connect_once(state_->socket_path)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void SingleInstance::answer_show_requests(std::function<void()> on_show_request) {
  State& state = *state_;
  if (state.listener < 0 || state.answering.joinable()) return;
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) return;
  try {
    state.answering = std::thread([listener = state.listener, stop_read = stop[0],
                                   on_show_request = std::move(on_show_request)] {
      answer_until_stopped(listener, stop_read, on_show_request);
    });
  } catch (const std::system_error&) {
    // No thread to answer with: later copies find the first unresponsive,
    // as when it could not listen.
    ::close(stop[0]);
    ::close(stop[1]);
    return;
  }
  state.stop_read = stop[0];
  state.stop_write = stop[1];
}

}  // namespace morvane::platform
