#include "probes.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tw {
namespace {

bool which_finds(const char* name) {
  // argv as a list, found on the inherited PATH; stdin from /dev/null, both outputs captured.
  gchar* argv[] = {const_cast<gchar*>("which"), const_cast<gchar*>(name), nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL);
  gboolean started = g_spawn_sync(nullptr, argv, nullptr, flags, nullptr, nullptr, &out, &err, &status, &error);
  g_free(out);
  g_free(err);
  if (!started) {
    g_clear_error(&error);
    return false;
  }
  // Normal exit with status 0 only; another status or a signal means not found.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::vector<std::string> detect_local_llm() {
  std::vector<std::string> found;
  for (const char* name : kLlmCandidates) {
    if (which_finds(name)) found.emplace_back(name);
  }
  return found;
}

bool check_local_tidewisp(uint16_t port, std::chrono::milliseconds timeout) {
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
  if (errno != EINPROGRESS) return false;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{sock.get(), POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // time-out or poll failure
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return false;
    return so_error == 0;
  }
}

}  // namespace tw
