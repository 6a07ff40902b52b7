#include "app/probes.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace tw;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

// A temporary directory that becomes the whole search path while it lives.
class SearchPath {
 public:
  SearchPath() {
    // Under TMPDIR, like every temporary file of the tests.
    gchar* dir = g_dir_make_tmp("tidewisp-probe-XXXXXX", nullptr);
    dir_ = dir ? dir : "";
    g_free(dir);
    if (const char* p = std::getenv("PATH")) saved_ = p;
    ::setenv("PATH", dir_.c_str(), 1);
  }
  ~SearchPath() {
    if (saved_)
      ::setenv("PATH", saved_->c_str(), 1);
    else
      ::unsetenv("PATH");
    ::unsetenv("TIDEWISP_PROBE_LOG");
    fs::remove_all(dir_);
  }
  const fs::path& dir() const { return dir_; }

  // The interpreter is named by its full path, so a script starts even though PATH holds only the
  // temporary directory. Commands inside the body are still looked up through PATH, so they must
  // be shell builtins unless the test widens it.
  void script(const std::string& name, const std::string& body, bool executable = true) {
    auto path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before anything can run it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }
  void tool(const std::string& name) { script(name, "exit 0"); }
  // The system's own "which", reachable from the temporary path.
  void real_which() { fs::create_symlink(system_which(), dir_ / "which"); }

  // Searches the saved PATH, because the current one already points at the temporary directory.
  // Returns an empty string when no directory holds an executable "which".
  std::string system_which() const {
    std::string path = saved_.value_or("/usr/bin:/bin");
    gchar* found = nullptr;
    for (size_t start = 0; start <= path.size() && !found;) {
      auto end = path.find(':', start);
      if (end == std::string::npos) end = path.size();
      auto candidate = fs::path(path.substr(start, end - start)) / "which";
      if (::access(candidate.c_str(), X_OK) == 0) found = g_strdup(candidate.c_str());
      // Steps over the colon. With "/usr/bin:/bin" (13 characters) the pieces start at 0 and 9,
      // then start becomes 14 and the loop ends.
      start = end + 1;
    }
    // Follows links to the final file, so the link in the temporary directory points directly at
    // the program.
    std::string out = found ? fs::canonical(found).string() : "";
    g_free(found);
    return out;
  }

 private:
  fs::path dir_;
  std::optional<std::string> saved_;
};

// A file that does not exist reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The port field is left at zero, so the kernel picks a free port and getsockname reads back which
// one. That keeps parallel runs from colliding. The caller owns the returned descriptor.
int loopback_listener(int backlog, uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(fd, backlog), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// The probes answer from the loop: turn it until they do.
Names detect() {
  std::optional<Names> found;
  // The callback writes to a local through a reference. That is valid because this function does
  // not return before the callback has run.
  detect_local_llm([&](Names names) { found = std::move(names); });
  while (!found) g_main_context_iteration(nullptr, TRUE);
  return *found;
}

bool check(uint16_t port) {
  std::optional<bool> open;
  check_local_tidewisp(port, [&](bool answer) { open = answer; });
  while (!open) g_main_context_iteration(nullptr, TRUE);
  return *open;
}

// A listener whose accept queue is full drops further SYNs, like a firewall would.
struct Unanswering {
  int listener = -1;
  uint16_t port = 0;
  std::vector<int> fillers;
  Unanswering() {
    // With a backlog of 0, Linux still queues one finished connection. Nothing ever accepts it, so
    // the first filler takes the only place and the second makes sure the queue is full.
    listener = loopback_listener(0, port);
    for (int i = 0; i < 2; ++i) {
      // Non-blocking, since a connect to the full queue would otherwise hold up the constructor.
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      // The fillers stay open for the object's lifetime; they are what keeps the queue full.
      fillers.push_back(fd);
    }
    ::usleep(100 * 1000);
  }
  ~Unanswering() {
    for (int fd : fillers) ::close(fd);
    ::close(listener);
  }
};

}  // namespace

TEST(ToolProbe, FindsOnlyWhatTheSearchPathHolds) {
  {
    SearchPath path;
    path.real_which();
    path.tool("ollama");
    EXPECT_EQ(detect(), (Names{"ollama"}));
  }
  {
    SearchPath path;
    path.real_which();
    EXPECT_EQ(detect(), Names{});
  }
  {
    SearchPath path;  // no "which" at all
    // All three tools are present and executable, so the empty answer shows that detection relies
    // entirely on "which".
    for (auto name : {"claude", "codex", "ollama"}) path.tool(name);
    EXPECT_EQ(detect(), Names{});
  }
  {
    SearchPath path;  // not executable: not installed
    path.real_which();
    path.script("claude", "exit 0", false);
    path.tool("codex");
    EXPECT_EQ(detect(), (Names{"codex"}));
  }
}

TEST(ToolProbe, CandidateOrderWhateverTheInstallOrder) {
  std::array<std::string, 3> order{"claude", "codex", "ollama"};
  // The array starts out sorted, so next_permutation visits all six orders before it returns
  // false.
  do {
    SCOPED_TRACE(order[0] + " " + order[1] + " " + order[2]);
    SearchPath path;
    path.real_which();
    for (const auto& name : order) path.tool(name);
    EXPECT_EQ(detect(), (Names{"claude", "codex", "ollama"}));
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(ToolProbe, RunsWhichWithOneArgumentNoInputAndJudgesByExitStatus) {
  SearchPath path;
  // The log sits inside the temporary directory and goes away with it. The script learns its path
  // from the environment it inherits.
  auto log = path.dir() / "calls.log";
  ::setenv("TIDEWISP_PROBE_LOG", log.c_str(), 1);
  // Records its arguments and where its input comes from, writes on both outputs, and answers:
  // claude found, codex a failing status, ollama killed by a signal.
  path.script("which",
              "if [ /proc/self/fd/0 -ef /dev/null ]; then input=none; else input=other; fi\n"
              "printf '%s|%s|%s\\n' \"$#\" \"$1\" \"$input\" >> \"$TIDEWISP_PROBE_LOG\"\n"
              "echo noise; echo noise >&2\n"
              "case \"$1\" in claude) exit 0;; codex) exit 3;; *) kill -9 $$;; esac");
  // Exit status 3 and death by signal both count as not found, and the noise on the outputs
  // changes nothing.
  EXPECT_EQ(detect(), (Names{"claude"}));
  // Comparing the whole text also proves that there was one call per candidate, in candidate
  // order.
  EXPECT_EQ(read_file(log), "1|claude|none\n1|codex|none\n1|ollama|none\n");
}

TEST(ToolProbe, NameIsNeverReadByAShell) {
  // A "which" that only succeeds when handed exactly one literal argument; the probe passes the
  // candidate as a list element, so nothing in the environment or the name can be interpreted.
  SearchPath path;
  // The script's exit status is that of its last test: 1 for claude and codex, 0 for ollama.
  path.script("which", "[ \"$#\" = 1 ] && [ \"$1\" = ollama ]");
  EXPECT_EQ(detect(), (Names{"ollama"}));
}

TEST(PortProbe, RefusedIsFalseAtOnce) {
  // A listener is opened only to learn a free port, then closed. A loopback connection to a port
  // without a listener is refused immediately.
  uint16_t port = 0;
  ::close(loopback_listener(1, port));
  EXPECT_FALSE(check(port));
}

TEST(PortProbe, ListeningIsTrueAndTheConnectionCarriesNoData) {
  uint16_t port = 0;
  int listener = loopback_listener(4, port);
  // True before anything is accepted: the kernel completes the handshake and queues the
  // connection.
  EXPECT_TRUE(check(port));

  int conn = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  char buf[16];
  // A return of 0 means that the peer closed its side; any data would give a positive count.
  EXPECT_EQ(::recv(conn, buf, sizeof buf, 0), 0) << "expected an orderly close with no data";
  ::close(conn);
  // Exactly one connection was opened.
  ::fcntl(listener, F_SETFL, O_NONBLOCK);
  // Without O_NONBLOCK, accept would wait forever on the empty queue instead of failing.
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
  ::close(listener);
}

TEST(PortProbe, DroppedConnectionAttemptGivesUpAfterTheTimeOut) {
  Unanswering target;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(check(target.port));
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the probe really waited and was not refused. The upper one shows
  // that it used its own limit, as the kernel by default keeps trying for far longer.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST(PortProbe, TheLoopKeepsTurningWhileTheAttemptWaits) {
  Unanswering target;
  std::optional<bool> open;
  check_local_tidewisp(target.port, [&](bool answer) { open = answer; });
  EXPECT_FALSE(open.has_value()) << "the probe answered before its time-out, or waited on the caller";
  // Other work of the loop goes on meanwhile: a 100 ms tick fires over and over.
  int ticks = 0;
  guint timer = g_timeout_add(
      100,
      [](gpointer n) -> gboolean {
        ++*static_cast<int*>(n);
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  while (!open) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(timer);
  EXPECT_FALSE(*open);
  EXPECT_GE(ticks, 10);
}

TEST(ToolProbe, TheLoopKeepsTurningWhileWhichRuns) {
  SearchPath path;
  path.script("which", "sleep 0.3; [ \"$1\" = codex ]");
  ::setenv("PATH", (path.dir().string() + ":/usr/bin:/bin").c_str(), 1);
  std::optional<Names> found;
  detect_local_llm([&](Names names) { found = std::move(names); });
  EXPECT_FALSE(found.has_value());
  int ticks = 0;
  guint timer = g_timeout_add(
      50,
      [](gpointer n) -> gboolean {
        ++*static_cast<int*>(n);
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  while (!found) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(timer);
  EXPECT_EQ(*found, (Names{"codex"}));
  EXPECT_GE(ticks, 5);
}
