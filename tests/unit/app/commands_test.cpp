#include "app/commands.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include "app/panel_pending.hpp"
#include "runtime/dispatcher.hpp"
#include "support/memory_runtime.hpp"

using namespace tw;

namespace {

// What waits, left waiting: PanelPending read through its own set and take.
std::optional<std::string> waiting(PanelPending& pending) {
  auto v = pending.take();
  if (v) pending.set(*v);
  return v;
}

PermissionSet every_command() {
  std::vector<GrantedOperation> all;
  for (const auto& row : command_rows()) all.push_back({"command." + std::string(row.name)});
  return {{{"pet", all}}};
}

// One command as a page sends it, through the dispatcher with the program's rows, answered now or
// later: the loop turns until the answer comes.
Result<Json> run_command(Runtime& shell, const std::string& name, const Json& args) {
  static Dispatcher dispatcher(AppIdentity{}, every_command(), {}, command_rows());
  std::optional<Result<Json>> answer;
  dispatcher.handle(shell, Caller{"pet", "tidewisp://localhost/"},
                    {{"kind", "command"}, {"name", name}, {"args", args}},
                    [&](Result<Json> r) { answer.emplace(std::move(r)); });
  while (!answer) g_main_context_iteration(nullptr, TRUE);
  return *answer;
}

struct Fixture {
  MemoryRuntime shell;
  std::shared_ptr<PanelPending> pending = std::make_shared<PanelPending>();
  MemoryWindow* pet;
  MemoryWindow* panel;

  explicit Fixture(double scale = 1) {
    (void)shell.state().manage(pending);
    shell.default_scale = scale;
    pet = &shell.add({.label = "pet", .inner_size = {160, 200}});
    pet->position = {100, 600};
    panel = &shell.add({.label = "panel", .inner_size = {380, 520}, .center = true});
    // The panel starts hidden, so a toggle asks for it to be shown. Setting the field directly
    // leaves the window's log empty.
    panel->visible = false;
  }
};

// A loopback listener on a free port; closed when the test ends.
struct Listener {
  // The zeroed address leaves the port at 0, which lets the kernel choose a free one; getsockname
  // then reads back which. No accept is needed, because the kernel completes connections for a
  // listening socket by itself.
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

}  // namespace

TEST(Commands, NamesMatchExactlyAndWhole) {
  const std::string not_commands[] = {"Toggle_panel",
                                      "TOGGLE_PANEL",
                                      "toggle_panel ",
                                      " toggle_panel",
                                      "toggle_panel\n",
                                      "toggle",
                                      "toggle_panels",
                                      "toggle-panel",
                                      "",
                                      std::string("show_panel\0x", 12)};
  for (const auto& name : not_commands) {
    SCOPED_TRACE(name);
    Fixture f;
    auto r = run_command(f.shell, name, Json::object());
    ASSERT_FALSE(r.ok());
    // A name no command has, or one that is no name at all.
    const auto& text = r.error().message;
    EXPECT_TRUE(text.find("unknown command") != std::string::npos || text.rfind("malformed call", 0) == 0) << text;
    EXPECT_TRUE(f.shell.events.empty());
    EXPECT_TRUE(f.panel->log.empty());
  }
}

TEST(Commands, ResultsAreNullExceptTheProbes) {
  for (const char* name : {"show_panel", "hide_panel", "toggle_panel", "panel_ready"}) {
    SCOPED_TRACE(name);
    Fixture f;
    auto r = run_command(f.shell, name, Json::object());
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(r.value().is_null());
  }
  Fixture f;
  auto moved = run_command(f.shell, "move_pet_window", {{"x", 1}, {"y", 2}});
  ASSERT_TRUE(moved.ok());
  EXPECT_TRUE(moved.value().is_null());
}

TEST(Commands, DetectLocalLlmAnswersTheToolsFound) {
  // A search path of our own whose "which" finds only codex.
  gchar* dir = g_dir_make_tmp("tidewisp-commands-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  // The status of the bracket test is the script's exit status, so it succeeds for codex and fails
  // for other names.
  const std::string which = std::string(dir) + "/which";
  std::ofstream(which) << "#!/bin/sh\n[ \"$1\" = codex ]\n";
  ::chmod(which.c_str(), 0700);
  // Copied into a string because the pointer from getenv may not survive the setenv that follows.
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", dir, 1);
  Fixture f;
  auto tools = run_command(f.shell, "detect_local_llm", Json::object());
  ::setenv("PATH", saved.c_str(), 1);
  ::unlink(which.c_str());
  ::rmdir(dir);
  // The PATH is restored and the directory removed before the assertions, so a failing one can't
  // leave later tests with the changed PATH.
  g_free(dir);
  ASSERT_TRUE(tools.ok()) << tools.error().message;
  EXPECT_EQ(tools.value(), Json::array({"codex"}));
}

TEST(Commands, UnreadableArgumentsRefuseNamingArgumentAndCommand) {
  struct Case {
    const char* command;
    Json args;
    const char* argument;
  };
  const Case cases[] = {
      {"move_pet_window", {{"x", 12.5}, {"y", 20}}, "x"},
      {"move_pet_window", {{"x", 10}, {"y", -0.5}}, "y"},
      {"move_pet_window", {{"y", 20}}, "x"},
      {"move_pet_window", {{"x", 10}}, "y"},
      {"move_pet_window", {{"x", "10"}, {"y", 20}}, "x"},
      {"move_pet_window", {{"x", true}, {"y", 20}}, "x"},
      {"move_pet_window", {{"x", nullptr}, {"y", 20}}, "x"},
      {"move_pet_window", {{"x", 2147483648LL}, {"y", 20}}, "x"},
      {"move_pet_window", {{"x", -2147483649LL}, {"y", 20}}, "x"},
      {"move_pet_window", {{"x", 1e300}, {"y", 20}}, "x"},
      {"move_pet_window", Json(nullptr), "x"},
      {"move_pet_window", Json::array({10, 20}), "args"},  // refused before the command is looked at
      {"move_pet_window", {{"X", 10}, {"Y", 20}}, "x"},
      {"check_local_tidewisp", {{"port", 70000}}, "port"},
      {"check_local_tidewisp", {{"port", -1}}, "port"},
      {"check_local_tidewisp", {{"port", 18789.5}}, "port"},
      {"check_local_tidewisp", {{"port", "18789"}}, "port"},
      {"check_local_tidewisp", Json::object(), "port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    Fixture f;
    auto r = run_command(f.shell, c.command, c.args);
    ASSERT_FALSE(r.ok());
    const auto& text = r.error().message;
    EXPECT_NE(text.find(std::string("\"") + c.argument + "\""), std::string::npos) << text;
    EXPECT_NE(text.find(c.command), std::string::npos) << text;
    EXPECT_TRUE(f.pet->log.empty()) << "the command ran";
  }
}

TEST(Commands, MovePetWindowTakesLogicalPixelsAndWholeNumbers) {
  // At scale 2 the logical point 10,20 becomes the physical 20,40, and -7,5 becomes -14,10.
  Fixture f(2);
  ASSERT_TRUE(run_command(f.shell, "move_pet_window", {{"x", 10}, {"y", 20}}).ok());
  EXPECT_EQ(f.pet->position, (PhysicalPosition{20, 40}));
  // A script number that is whole arrives as a double and is still an integer.
  ASSERT_TRUE(run_command(f.shell, "move_pet_window", {{"x", -7.0}, {"y", 5}}).ok());
  EXPECT_EQ(f.pet->position, (PhysicalPosition{-14, 10}));
  // Without a pet window the command still answers.
  f.shell.windows_by_label.erase("pet");
  EXPECT_TRUE(run_command(f.shell, "move_pet_window", {{"x", 1}, {"y", 1}}).ok());
}

TEST(Commands, ShowAndHidePanel) {
  Fixture f;
  ASSERT_TRUE(run_command(f.shell, "show_panel", Json::object()).ok());
  EXPECT_EQ(f.panel->log, (std::vector<std::string>{"show", "focus"}));  // in place, no placement
  EXPECT_TRUE(f.shell.events.empty());

  // Hiding gives the keyboard to nobody of ours: the window manager puts it back.
  f.pet->focused = false;
  ASSERT_TRUE(run_command(f.shell, "hide_panel", Json::object()).ok());
  EXPECT_FALSE(f.panel->visible);
  EXPECT_FALSE(f.pet->focused);
  EXPECT_EQ(f.pet->log, std::vector<std::string>{});

  // No panel: the command still answers and touches nothing.
  Fixture g;
  g.shell.windows_by_label.erase("panel");
  ASSERT_TRUE(run_command(g.shell, "hide_panel", Json::object()).ok());
  EXPECT_TRUE(g.pet->log.empty());
  ASSERT_TRUE(run_command(g.shell, "show_panel", Json::object()).ok());
  Fixture h;
  h.panel->fail_hide = true;
  EXPECT_TRUE(run_command(h.shell, "hide_panel", Json::object()).ok());
  EXPECT_TRUE(h.pet->log.empty());
}

TEST(Commands, ToggleAndReadyUseTheSharedPending) {
  Fixture f;
  ASSERT_TRUE(run_command(f.shell, "toggle_panel", Json::object()).ok());
  EXPECT_EQ(waiting(*f.pending), "-10,72");
  ASSERT_TRUE(run_command(f.shell, "panel_ready", Json::object()).ok());
  EXPECT_FALSE(waiting(*f.pending));
}

TEST(Commands, CheckLocalTidewisp) {
  Fixture f;
  Listener listening;
  auto open = run_command(f.shell, "check_local_tidewisp", {{"port", listening.port}});
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open.value(), Json(true));
  uint16_t closed_port = 0;
  {
    // Leaving the block closes this listener, which gives a port number that was just free and now
    // has nobody listening on it.
    Listener gone;
    closed_port = gone.port;
  }
  auto closed = run_command(f.shell, "check_local_tidewisp", {{"port", closed_port}});
  ASSERT_TRUE(closed.ok());
  EXPECT_EQ(closed.value(), Json(false));
}

TEST(Commands, RefusalsCarryTheirCodes) {
  Fixture f;
  EXPECT_EQ(name_of(run_command(f.shell, "toggle", Json::object()).error().code), "unknown_operation");
  EXPECT_EQ(name_of(run_command(f.shell, "move_pet_window", {{"x", 12.5}, {"y", 20}}).error().code), "bad_argument");
  EXPECT_EQ(name_of(run_command(f.shell, "check_local_tidewisp", {{"port", 70000}}).error().code), "bad_argument");
  // Every command of the contract has its row, in the contract's order.
  std::vector<std::string> names;
  for (const auto& row : command_rows()) names.emplace_back(row.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"show_panel", "hide_panel", "toggle_panel", "move_pet_window",
                                      "check_local_tidewisp", "panel_ready", "detect_local_llm", "pet_settings"}));
}
