#include "platform/single_instance.hpp"

#include <fcntl.h>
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

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path socket_path, int lock, int listener, bool first) noexcept
    : socket_path_(std::move(socket_path)), lock_(lock), listener_(listener), first_(first) {}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : socket_path_(std::move(other.socket_path_)), lock_(other.lock_), listener_(other.listener_), first_(other.first_) {
  other.lock_ = -1;
  other.listener_ = -1;
}

SingleInstance::~SingleInstance() {
  if (listener_ >= 0) ::close(listener_);
  if (lock_ >= 0) ::close(lock_);  // releases the lock
}

SingleInstance SingleInstance::claim(const std::filesystem::path& folder, std::string_view name) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path socket_path = folder / (std::string(name) + ".sock");
  const std::filesystem::path lock_path = folder / (std::string(name) + ".lock");
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (lock < 0) return SingleInstance(socket_path, -1, -1, true);
  struct stat info {};
  if (::fstat(lock, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(lock);
    return SingleInstance(socket_path, -1, -1, true);
  }
  int locked;
  do {
    locked = ::flock(lock, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const bool held_elsewhere = errno == EWOULDBLOCK;
    ::close(lock);
    return SingleInstance(socket_path, -1, -1, !held_elsewhere);
  }
  return SingleInstance(socket_path, lock, listen_at(socket_path), true);
}

bool SingleInstance::ask_first_to_show(std::chrono::milliseconds limit) const {
  // The first copy may hold the lock but not listen yet: it is starting.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (connect_once(socket_path_)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int SingleInstance::take_requests() const {
  int from_this_user = 0;
  while (listener_ >= 0) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // nothing more waiting
    }
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid()) {
      ++from_this_user;
    }
    ::close(connection);
  }
  return from_this_user;
}

}  // namespace morvane::platform
