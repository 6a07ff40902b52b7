#include "probes.hpp"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace tw {
namespace {

// The look-ups of one detect_local_llm call, run one after the other.
struct ToolLookup {
  std::function<void(std::vector<std::string>)> done;
  std::vector<std::string> found;
  size_t next = 0;
};

void look_up_next(std::unique_ptr<ToolLookup> lookup);

void on_which_ended(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ToolLookup> lookup(static_cast<ToolLookup*>(data));
  GSubprocess* process = G_SUBPROCESS(source);
  // Normal exit with status 0 only; another status or a signal means not found.
  if (g_subprocess_wait_finish(process, result, nullptr) && g_subprocess_get_if_exited(process) &&
      g_subprocess_get_exit_status(process) == 0)
    lookup->found.emplace_back(kLlmCandidates[lookup->next]);
  g_object_unref(process);
  ++lookup->next;
  look_up_next(std::move(lookup));
}

void look_up_next(std::unique_ptr<ToolLookup> lookup) {
  while (lookup->next < std::size(kLlmCandidates)) {
    // argv as a list, found on the inherited PATH; stdin from /dev/null, both outputs dropped.
    const gchar* argv[] = {"which", kLlmCandidates[lookup->next], nullptr};
    const auto flags =
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE);
    GSubprocess* process = g_subprocess_newv(argv, flags, nullptr);
    if (process) {
      g_subprocess_wait_async(process, nullptr, on_which_ended, lookup.release());
      return;
    }
    ++lookup->next;  // "which" could not be started: not found
  }
  auto done = std::move(lookup->done);
  done(std::move(lookup->found));
}

// One connection attempt: the first of "writable" and "time-out" settles it.
struct PortAttempt {
  int fd = -1;
  guint watch = 0;
  guint timer = 0;
  std::function<void(bool)> done;

  void finish(bool connected) {
    if (watch) g_source_remove(watch);
    if (timer) g_source_remove(timer);
    watch = timer = 0;
    ::close(fd);
    auto call = std::move(done);
    delete this;
    call(connected);
  }
};

gboolean on_writable(gint fd, GIOCondition, gpointer data) {
  auto* attempt = static_cast<PortAttempt*>(data);
  int so_error = 0;
  socklen_t len = sizeof so_error;
  bool connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) == 0 && so_error == 0;
  attempt->watch = 0;  // removed by returning G_SOURCE_REMOVE
  attempt->finish(connected);
  return G_SOURCE_REMOVE;
}

gboolean on_timeout(gpointer data) {
  auto* attempt = static_cast<PortAttempt*>(data);
  attempt->timer = 0;
  attempt->finish(false);
  return G_SOURCE_REMOVE;
}

}  // namespace

void detect_local_llm(std::function<void(std::vector<std::string>)> done) {
  auto lookup = std::make_unique<ToolLookup>();
  lookup->done = std::move(done);
  look_up_next(std::move(lookup));
}

void check_local_tidewisp(uint16_t port, std::function<void(bool)> done, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return done(false);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    ::close(fd);
    return done(true);
  }
  if (errno != EINPROGRESS) {  // refused at once, among others
    ::close(fd);
    return done(false);
  }
  auto* attempt = new PortAttempt{fd, 0, 0, std::move(done)};
  // An error shows as writable too; SO_ERROR tells the two apart.
  attempt->watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP), on_writable, attempt);
  attempt->timer = g_timeout_add(static_cast<guint>(timeout.count()), on_timeout, attempt);
}

}  // namespace tw
