#include "app/startup.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <sstream>

#include "app/commands.hpp"
#include "app/config.hpp"
#include "app/panel_pending.hpp"
#include "runtime/dispatcher.hpp"
#include "runtime/http_facility.hpp"
#include "support/memory_runtime.hpp"
#include "tidewisp_config.hpp"

using namespace tw;

namespace {

// Stands in for a platform facility: declares the real one's operations, each answering null.
class Named final : public Facility {
 public:
  Named(std::string name, std::vector<std::pair<std::string_view, UrlScope>> ops) : name_(std::move(name)) {
    std::vector<Operation> rows;
    for (auto [op, scope] : ops)
      rows.push_back({op, scope, [](Runtime&, const Caller&, const Json&, Reply reply) { reply(Json(nullptr)); }});
    declare(std::move(rows));
  }
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

PlatformFacilities platform() {
  return {std::make_unique<Named>("opener",
                                  std::vector<std::pair<std::string_view, UrlScope>>{{"open_url", UrlScope::opener}}),
          std::make_unique<Named>("credentials",
                                  std::vector<std::pair<std::string_view, UrlScope>>{
                                      {"get", UrlScope::none}, {"set", UrlScope::none}, {"delete", UrlScope::none}})};
}

// A backend over the in-memory runtime that records what start-up asked of it.
class MemoryBackend final : public Backend {
 public:
  MemoryRuntime shell;
  // Held by reference, so the test can read the log after start has returned and can mix in
  // entries of its own.
  std::vector<std::string>& log;
  // Not owned. It is set in build and points into the Application, so use it only while start-up
  // is running, for example from the setup hook.
  Dispatcher* dispatcher = nullptr;
  std::optional<std::string> fail_build;
  std::vector<std::string> admitted;

  explicit MemoryBackend(std::vector<std::string>& l) : log(l) {}

  Result<Runtime*> build(AssembledApp& app) override {
    log.push_back("build");
    dispatcher = &app.dispatcher;
    // The facilities were registered: their operations pass the permission set.
    for (const char* op : {"store.get", "http.cancel", "credentials.get", "opener.open_url"})
      if (app.dispatcher.admit(Caller{"panel", "tidewisp://localhost/"},
                               Envelope{"facility", op, {{"url", "https://example.org/"}}}))
        admitted.emplace_back(op);
    if (fail_build) return fail(*fail_build);
    return static_cast<Runtime*>(&shell);
  }
  int run(std::function<void()> ready) override {
    log.push_back("run");
    ready();
    return shell.exit_status.value_or(0);
  }
  void teardown() override { log.push_back("teardown"); }
};

// Filled in by context_recording from inside the thread that builds the context.
struct ThreadSeen {
  std::string name;
  size_t stack = 0;
};

Result<AppContext> context_recording(std::vector<std::string>& log, ThreadSeen& seen) {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  seen.name = name;
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstacksize(&attr, &seen.stack);
  pthread_attr_destroy(&attr);
  log.push_back("context");
  return make_context(service_url());
}

}  // namespace

TEST(Startup, RunsInOrderAndCreatesThePetWindowBeforeSetup) {
  std::vector<std::string> log;
  MemoryBackend backend(log);
  ThreadSeen seen;
  std::ostringstream err;
  StartOverrides parts;
  parts.make_context = [&] { return context_recording(log, seen); };
  parts.setup = [&](Runtime& shell) -> Result<void> {
    Window* pet = shell.window("pet");
    log.push_back(pet ? "setup with pet" : "setup without pet");
    EXPECT_NE(shell.state().get<PanelPending>(), nullptr);
    // The registered command handler answers our own pages.
    std::optional<Result<Json>> answer;
    backend.dispatcher->handle(shell, Caller{"pet", "tidewisp://localhost/"},
                               {{"kind", "command"}, {"name", "toggle_panel"}}, [&](Result<Json> r) { answer = r; });
    EXPECT_TRUE(answer && answer->ok());
    return shell.set_activation_policy(ActivationPolicy::accessory);
  };
  // The program's own rows (the permission set names them), with toggle_panel recorded.
  parts.commands = command_rows();
  for (auto& row : parts.commands)
    if (row.name == "toggle_panel")
      row.run = [&](Runtime&, const Caller&, const Json&, Reply reply) {
        log.push_back("command toggle_panel");
        reply(Json(nullptr));
      };

  EXPECT_EQ(start(backend, platform(), err, parts), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(
      log, (std::vector<std::string>{"context", "build", "run", "setup with pet", "command toggle_panel", "teardown"}));
  EXPECT_EQ(seen.name, "create-app-ctx");
  EXPECT_GE(seen.stack, 8u * 1024 * 1024);
  EXPECT_EQ(backend.admitted,
            (std::vector<std::string>{"store.get", "http.cancel", "credentials.get", "opener.open_url"}));

  // PanelPending is registered once, empty.
  auto pending = backend.shell.state().get<PanelPending>();
  ASSERT_NE(pending, nullptr);
  EXPECT_FALSE(pending->take().has_value());

  // The pet window came from its definition.
  auto* pet = backend.shell.memory_window("pet");
  ASSERT_NE(pet, nullptr);
  EXPECT_EQ(backend.shell.created, (std::vector<std::string>{"pet"}));
  EXPECT_EQ(pet->config.inner_size, kPetWindowSize);
  EXPECT_EQ(pet->config.position, kPetWindowPosition);
  EXPECT_FALSE(pet->config.decorations);
  EXPECT_TRUE(pet->config.transparent && pet->config.always_on_top && pet->config.skip_taskbar);
  EXPECT_FALSE(pet->config.resizable);
  // On every workspace, never taking the keyboard, taking clicks only where it draws.
  EXPECT_TRUE(pet->config.all_workspaces);
  EXPECT_FALSE(pet->config.focus || pet->config.focusable);
  EXPECT_TRUE(pet->config.input_where_drawn);
  EXPECT_EQ(backend.shell.policy, ActivationPolicy::accessory);
}

TEST(Startup, FailurePaths) {
  struct Case {
    const char* what;
    std::function<void(StartOverrides&, MemoryBackend&)> arrange;
    std::string message;  // the start of the one line on standard error
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"thread cannot be created",
       [](StartOverrides& p, MemoryBackend&) { p.thread.stack_size = size_t(1) << 62; },
       "unable to create thread with 8MiB stack: ",
       {}},
      {"context build throws",
       [](StartOverrides& p, MemoryBackend&) {
         p.make_context = []() -> Result<AppContext> { throw std::runtime_error("boom"); };
       },
       "building the application context threw an exception\n",
       {}},
      {"version does not parse",
       [](StartOverrides& p, MemoryBackend&) {
         p.make_context = [] {
           auto c = make_context(service_url());
           c->version = "0.1";
           return c;
         };
       },
       "failed to build the application context: not a semantic version: \"0.1\"\n",
       {}},
      {"the service URL cannot be used",
       [](StartOverrides& p, MemoryBackend&) { p.service_url = "ftp://pets.example.com/mcp"; },
       "failed to build the application context: the pet service URL \"ftp://pets.example.com/mcp\" cannot be used: "
       "scheme \"ftp\" is neither http nor https\n",
       {}},
      {"application cannot be built",
       [](StartOverrides&, MemoryBackend& b) { b.fail_build = "cannot open the X11 display"; },
       "error while running application: cannot open the X11 display\n",
       {"build"}},
      {"setup hook fails",
       [](StartOverrides& p, MemoryBackend&) {
         p.setup = [](Runtime& s) -> Result<void> {
           if (!s.window("pet")) return fail("no pet window");
           return fail("status icon unavailable");
         };
       },
       "failed to set up the application: status icon unavailable\n",
       {"build", "run", "teardown"}},
      {"pet window cannot be created",
       [](StartOverrides&, MemoryBackend& b) { b.shell.fail_create = true; },
       "error while running application: window \"pet\" could not be created",
       {"build", "run", "teardown"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    MemoryBackend backend(log);
    StartOverrides parts;
    parts.setup = [](Runtime&) { return success(); };
    c.arrange(parts, backend);
    std::ostringstream err;
    EXPECT_EQ(start(backend, platform(), err, parts), 101) << c.what;
    const std::string text = err.str();
    EXPECT_EQ(text.rfind(c.message, 0), 0u) << c.what << ": " << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.what << ": " << text;
    EXPECT_EQ(log, c.log) << c.what;
  }
}

TEST(Startup, SecondStateOfTheSameTypeIsFatal) {
  std::vector<std::string> log;
  MemoryBackend backend(log);
  Builder builder;
  builder.manage(std::make_shared<PanelPending>()).manage(std::make_shared<PanelPending>());
  std::ostringstream err;
  EXPECT_EQ(builder.run(
                backend, [] { return make_context(service_url()); }, err),
            101);
  EXPECT_NE(err.str().find("state already managed"), std::string::npos);
  EXPECT_TRUE(log.empty());
}

TEST(SemVer, ParsesTheStandardForm) {
  auto v = SemVer::parse("0.1.0");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 0u);
  auto full = SemVer::parse("1.20.3-rc.1+build.5");
  ASSERT_TRUE(full.ok());
  // The separators belong to neither part: the hyphen opens the pre-release text and the plus sign
  // opens the build text.
  EXPECT_EQ(full->pre_release, "rc.1");
  EXPECT_EQ(full->build, "build.5");
  // Among the refused forms are leading zeros ("01.1.0", and "01" as a pre-release), empty parts
  // after a hyphen, a plus sign or between dots, and a number too large for 64 bits.
  for (const char* bad : {"", "0.1", "0.1.0.0", "01.1.0", "0.1.0-", "0.1.0-01", "0.1.0+", "v0.1.0", "0.1.x", " 0.1.0",
                          "0.1.0-a..b", "99999999999999999999.0.0"})
    EXPECT_FALSE(SemVer::parse(bad).ok()) << bad;
}

TEST(Config, DataDirectoryAndIdentityAsConfigured) {
  auto made = make_context(service_url());
  ASSERT_TRUE(made.ok()) << made.error().message;
  const AppContext& c = *made;
  EXPECT_EQ(c.identifier, config::kIdentifier);
  EXPECT_EQ(c.version, config::kVersion);
  EXPECT_EQ(c.product_name, config::kProductName);
  EXPECT_EQ(c.page_globals, (Json{{"serviceUrl", config::kServiceUrl}}));
  EXPECT_EQ(service_url(), config::kServiceUrl);
  EXPECT_EQ(c.permissions.https_host, service_host(config::kServiceUrl).value());
  EXPECT_EQ(user_agent(), std::string(config::kProductName) + "/" + config::kVersion);
  EXPECT_EQ(c.data_dir, std::filesystem::path(g_get_user_data_dir()) / config::kIdentifier);
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "pet");
  EXPECT_EQ(c.windows[0].page, "/");
  EXPECT_FALSE(c.permissions.https_host.empty());
  EXPECT_NE(std::string(config::kServiceUrl).find(c.permissions.https_host), std::string::npos);
}

TEST(Config, TheServiceEndpointGivesTheHttpsHost) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: the URL cannot be used
  } cases[] = {
      {"https://pets.tidewisp.com/mcp", "pets.tidewisp.com"},
      {"https://Pets.Example.COM:8443/mcp", "pets.example.com"},
      {"http://127.0.0.1:18790/mcp", "127.0.0.1"},
      {"https://0x7f.1/mcp", "127.0.0.1"},
      {"ftp://pets.example.com/mcp", nullptr},
      {"https:///mcp", nullptr},
      {"not a url", nullptr},
  };
  for (const auto& c : cases) {
    auto made = make_context(c.url);
    if (!c.host) {
      ASSERT_FALSE(made.ok()) << c.url;
      EXPECT_EQ(made.error().message.rfind(std::string("the pet service URL \"") + c.url + "\" cannot be used: ", 0),
                0u)
          << made.error().message;
      continue;
    }
    ASSERT_TRUE(made.ok()) << c.url << ": " << made.error().message;
    EXPECT_EQ(made->permissions.https_host, c.host) << c.url;
    EXPECT_EQ(made->page_globals, (Json{{"serviceUrl", c.url}})) << c.url;
  }
}

TEST(Arguments, AutomationAndTheTestServiceUrl) {
  struct Case {
    std::vector<std::string> argv;
    bool automation;
    std::string service_url;
  } cases[] = {
      {{"tidewisp-pet"}, false, ""},
      {{"tidewisp-pet", "--automation"}, true, ""},
      {{"tidewisp-pet", "--automation", "--service-url=http://127.0.0.1:9/mcp"}, true, "http://127.0.0.1:9/mcp"},
      {{"tidewisp-pet", "--service-url=http://127.0.0.1:9/mcp", "--automation"}, true, "http://127.0.0.1:9/mcp"},
      // Never for users: without --automation the URL is ignored.
      {{"tidewisp-pet", "--service-url=http://127.0.0.1:9/mcp"}, false, ""},
      {{"tidewisp-pet", "--service-url", "http://127.0.0.1:9/mcp", "--automationx"}, false, ""},
  };
  // The last row shows that options must match exactly: "--automationx" does not switch automation
  // on, and the URL given as a separate argument is dropped as well.
  for (const auto& c : cases) {
    auto args = parse_arguments(c.argv);
    EXPECT_EQ(args.automation, c.automation) << c.argv.size();
    EXPECT_EQ(args.service_url, c.service_url) << c.argv.size();
  }
}

TEST(Startup, TheTestServiceUrlReachesThePages) {
  std::vector<std::string> log;
  MemoryBackend backend(log);
  std::string seen;
  StartOverrides parts;
  parts.service_url = "http://127.0.0.1:9/mcp";
  parts.setup = [](Runtime&) { return success(); };
  std::ostringstream err;
  class Spy final : public Backend {
   public:
    MemoryBackend& inner;
    std::string& url;
    Spy(MemoryBackend& i, std::string& u) : inner(i), url(u) {}
    Result<Runtime*> build(AssembledApp& app) override {
      url = app.context.page_globals.value("serviceUrl", "");
      return inner.build(app);
    }
    int run(std::function<void()> ready) override { return inner.run(std::move(ready)); }
  } spy(backend, seen);
  EXPECT_EQ(start(spy, platform(), err, parts), 0);
  EXPECT_EQ(seen, "http://127.0.0.1:9/mcp");
}

TEST(Startup, TheTestServiceUrlReachesTheHttpScope) {
  // An HTTPS endpoint of the test's own on a port nothing listens on: a request the scope admits
  // ends in a refused connection, one it refuses never leaves the host.
  std::vector<std::string> log;
  MemoryBackend backend(log);
  StartOverrides overrides;
  overrides.service_url = "https://localhost:9/mcp";
  std::optional<Result<Json>> answer;
  std::optional<Result<void>> builtin;
  overrides.setup = [&](Runtime& shell) -> Result<void> {
    const Caller pet{"pet", "tidewisp://localhost/"};
    builtin = backend.dispatcher->admit(pet, Envelope{"facility", "http.send", {{"url", config::kServiceUrl}}});
    const Json send = {{"kind", "facility"},
                       {"name", "http.send"},
                       {"args", {{"id", "1"}, {"method", "POST"}, {"url", "https://localhost:9/mcp"}, {"body", ""}}}};
    backend.dispatcher->handle(shell, pet, send, [&](Result<Json> r) { answer = std::move(r); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!answer && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    return success();
  };
  std::ostringstream err;
  EXPECT_EQ(start(backend, platform(), err, overrides), 0) << err.str();
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error().message, "connection refused by localhost:9");
  // The built-in endpoint's host is no longer the one HTTPS reaches.
  ASSERT_TRUE(builtin.has_value());
  ASSERT_FALSE(builtin->ok());
  EXPECT_NE(builtin->error().message.find("https reaches only the host \"localhost\""), std::string::npos)
      << builtin->error().message;
}
