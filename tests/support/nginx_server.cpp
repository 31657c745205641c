/*
 * Runs nginx as a child process that serves root_ on a loopback port. start() writes a
 * configuration into a private folder, spawns the program and polls the port until it answers;
 * kill() ends the child and reaps it. The port is picked once, in the constructor, so URLs stay
 * the same across restarts. pid_ is -1 when there is no child left to reap.
 */
#include "support/nginx_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/test_server.hpp"

extern char** environ;

namespace morvane::testing {

namespace {

// A file that cannot be opened reads as empty, so a log may be asked for before it exists.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

NginxServer::NginxServer(std::filesystem::path root) : root_(std::move(root)), port_(closed_port()) {}

// The process must be gone before prefix_ is destroyed, as nginx keeps its logs there.
NginxServer::~NginxServer() { kill(); }

std::optional<std::filesystem::path> NginxServer::program() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(candidate, X_OK) == 0) return std::filesystem::path(candidate);
  }
  return std::nullopt;
}

bool NginxServer::start(Options options) {
  // A child still running would hold the port, and overwriting pid_ would leave it unreaped.
  kill();
  const auto nginx = program();
  if (!nginx) return false;
  const auto& dir = prefix_.path();
  std::filesystem::create_directories(dir / "tmp");
  // With no daemon and no master process, pid_ is the very process that serves, so one SIGKILL
  // ends it all. Doubled braces are fmt's escape for single ones.
  const std::string config = fmt::format(
      R"(daemon off;
master_process off;
worker_processes 1;
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 256; }}
http {{
  log_format ranges '$http_range';
  access_log {dir}/access.log ranges;
  client_body_temp_path {dir}/tmp/body;
  proxy_temp_path {dir}/tmp/proxy;
  fastcgi_temp_path {dir}/tmp/fastcgi;
  uwsgi_temp_path {dir}/tmp/uwsgi;
  scgi_temp_path {dir}/tmp/scgi;
  types {{ }}
  default_type application/octet-stream;
  sendfile on;
  server {{
    listen 127.0.0.1:{port};
    root {root};
    limit_rate {rate};
  }}
}}
)",
      fmt::arg("dir", dir.string()), fmt::arg("port", port_), fmt::arg("root", root_.string()),
      fmt::arg("rate", options.limit_rate));
  std::ofstream(dir / "nginx.conf") << config;

  // These strings must live until posix_spawn returns, because argv only points into them.
  const std::string program_text = nginx->string();
  const std::string prefix = dir.string() + "/";
  const std::string conf = (dir / "nginx.conf").string();
  const std::string error_file = (dir / "error.log").string();
  std::vector<char*> argv = {const_cast<char*>(program_text.c_str()), const_cast<char*>("-p"),
                             const_cast<char*>(prefix.c_str()),       const_cast<char*>("-c"),
                             const_cast<char*>(conf.c_str()),         const_cast<char*>("-e"),
                             const_cast<char*>(error_file.c_str()),   nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program_text.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  pid_ = pid;
  // Wait for the listener, with a generous bound; an nginx that exits
  // early (bad configuration, port taken) ends the wait at once.
  for (int i = 0; i < 1000; ++i) {
    if (accepts_connections(port_)) return true;
    int status = 0;
    // A child reaped here must be forgotten at once: its pid may be reused, and kill() would then
    // hit a stranger.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    // 1000 rounds of 10 ms give up after about 10 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill();
  return false;
}

void NginxServer::kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string NginxServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

std::string NginxServer::access_log() const { return slurp(prefix_.path() / "access.log"); }

std::string NginxServer::error_log() const { return slurp(prefix_.path() / "error.log"); }

}  // namespace morvane::testing
