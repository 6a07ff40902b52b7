#include <gtest/gtest.h>
#include <glib.h>
#include <pthread.h>

#include <sstream>

#include "app/config.hpp"
#include "app/panel_pending.hpp"
#include "app/startup.hpp"
#include "shell/dispatcher.hpp"
#include "shell/memory_shell.hpp"
#include "tidewisp_config.hpp"

using namespace tw;

namespace {

// Stands in for a platform facility: declares one operation that answers null.
class Named final : public Facility {
 public:
  Named(std::string name, std::string_view op) : name_(std::move(name)) {
    declare({{op, UrlScope::none, [](Shell&, const Caller&, const Json&, Reply reply) { reply(Json(nullptr)); }}});
  }
  std::string_view name() const override { return name_; }
  std::string_view title() const override { return name_; }

 private:
  std::string name_;
};

PlatformFacilities platform() {
  return {std::make_unique<Named>("opener", "open_url"), std::make_unique<Named>("credentials", "get")};
}

// A backend over the in-memory shell that records what start-up asked of it.
class MemoryBackend final : public Backend {
 public:
  MemoryShell shell;
  std::vector<std::string>& log;
  Dispatcher* dispatcher = nullptr;
  std::optional<std::string> fail_build;
  std::vector<std::string> admitted;

  explicit MemoryBackend(std::vector<std::string>& l) : log(l) {}

  Result<Shell*> build(Application& app) override {
    log.push_back("build");
    dispatcher = &app.dispatcher;
    // The facilities were registered: their operations pass the permission set.
    for (const char* op : {"store.get", "http.cancel", "credentials.get", "opener.open_url"})
      if (app.dispatcher.admit(Caller{"pet", "tidewisp://localhost/"}, Envelope{"facility", op, {{"url", "https://example.org/"}}}))
        admitted.emplace_back(op);
    if (fail_build) return fail(*fail_build);
    return static_cast<Shell*>(&shell);
  }
  int run(std::function<void()> ready) override {
    log.push_back("run");
    ready();
    return shell.exit_status.value_or(0);
  }
  void teardown() override { log.push_back("teardown"); }
};

struct ThreadSeen {
  std::string name;
  size_t stack = 0;
};

AppContext context_recording(std::vector<std::string>& log, ThreadSeen& seen) {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  seen.name = name;
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstacksize(&attr, &seen.stack);
  pthread_attr_destroy(&attr);
  log.push_back("context");
  return make_context(app_config());
}

}  // namespace

TEST(Startup, RunsInOrderAndCreatesThePetWindowBeforeSetup) {
  std::vector<std::string> log;
  MemoryBackend backend(log);
  ThreadSeen seen;
  std::ostringstream err;
  StartParts parts;
  parts.make_context = [&] { return context_recording(log, seen); };
  parts.setup = [&](Shell& shell) -> Result<void> {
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
  parts.commands = {{"toggle_panel", UrlScope::none, [&](Shell&, const Caller&, const Json&, Reply reply) {
                      log.push_back("command toggle_panel");
                      reply(Json(nullptr));
                    }}};

  EXPECT_EQ(start(backend, platform(), err, parts), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(log, (std::vector<std::string>{"context", "build", "run", "setup with pet", "command toggle_panel", "teardown"}));
  EXPECT_EQ(seen.name, "create-app-ctx");
  EXPECT_GE(seen.stack, 8u * 1024 * 1024);
  EXPECT_EQ(backend.admitted, (std::vector<std::string>{"store.get", "http.cancel", "credentials.get", "opener.open_url"}));

  // PanelPending is registered once, empty.
  auto pending = backend.shell.state().get<PanelPending>();
  ASSERT_NE(pending, nullptr);
  EXPECT_FALSE(pending->peek().has_value());

  // The pet window came from its definition.
  auto* pet = backend.shell.memory_window("pet");
  ASSERT_NE(pet, nullptr);
  EXPECT_EQ(backend.shell.created, (std::vector<std::string>{"pet"}));
  EXPECT_EQ(pet->config.inner_size, kPetWindowSize);
  EXPECT_EQ(pet->config.position, kPetWindowPosition);
  EXPECT_FALSE(pet->config.decorations);
  EXPECT_TRUE(pet->config.transparent && pet->config.always_on_top && pet->config.skip_taskbar);
  EXPECT_FALSE(pet->config.resizable);
  EXPECT_EQ(backend.shell.policy, ActivationPolicy::accessory);
}

TEST(Startup, FailurePaths) {
  struct Case {
    const char* what;
    std::function<void(StartParts&, MemoryBackend&)> arrange;
    std::string message;  // the start of the one line on standard error
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"thread cannot be created",
       [](StartParts& p, MemoryBackend&) { p.thread.stack_size = size_t(1) << 62; },
       "unable to create thread with 8MiB stack: ", {}},
      {"context build throws",
       [](StartParts& p, MemoryBackend&) {
         p.make_context = []() -> AppContext { throw std::runtime_error("boom"); };
       },
       "the generated application context panicked during creation\n", {}},
      {"version does not parse",
       [](StartParts& p, MemoryBackend&) {
         p.make_context = [] {
           auto c = app_config();
           c.version = "0.1";
           return make_context(c);
         };
       },
       "the generated application context panicked during creation\n", {}},
      {"application cannot be built",
       [](StartParts&, MemoryBackend& b) { b.fail_build = "cannot open the X11 display"; },
       "error while running application: cannot open the X11 display\n", {"build"}},
      {"setup hook fails",
       [](StartParts& p, MemoryBackend&) {
         p.setup = [](Shell& s) -> Result<void> {
           if (!s.window("pet")) return fail("no pet window");
           return fail("status icon unavailable");
         };
       },
       "failed to set up the application: status icon unavailable\n", {"build", "run", "teardown"}},
      {"pet window cannot be created",
       [](StartParts&, MemoryBackend& b) { b.shell.fail_create = true; },
       "error while running application: window \"pet\" could not be created", {"build", "run", "teardown"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    MemoryBackend backend(log);
    StartParts parts;
    parts.setup = [](Shell&) { return success(); };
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
  EXPECT_EQ(builder.run(backend, [] { return make_context(app_config()); }, err), 101);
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
  EXPECT_EQ(full->pre_release, "rc.1");
  EXPECT_EQ(full->build, "build.5");
  for (const char* bad : {"", "0.1", "0.1.0.0", "01.1.0", "0.1.0-", "0.1.0-01", "0.1.0+", "v0.1.0", "0.1.x", " 0.1.0",
                          "0.1.0-a..b", "99999999999999999999.0.0"})
    EXPECT_FALSE(SemVer::parse(bad).ok()) << bad;
}

TEST(Config, DataDirectoryAndIdentityAsConfigured) {
  auto c = app_config();
  EXPECT_EQ(c.identifier, config::kIdentifier);
  EXPECT_EQ(c.version, config::kVersion);
  EXPECT_EQ(c.product_name, config::kProductName);
  EXPECT_EQ(c.service_url, config::kServiceUrl);
  EXPECT_EQ(c.service_host, config::kServiceHost);
  EXPECT_EQ(c.permissions.service_host, config::kServiceHost);
  EXPECT_EQ(user_agent(), std::string(config::kProductName) + "/" + config::kVersion);
  EXPECT_EQ(c.data_dir, std::filesystem::path(g_get_user_data_dir()) / config::kIdentifier);
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "pet");
  EXPECT_EQ(c.windows[0].page, "/");
  EXPECT_FALSE(c.service_host.empty());
  EXPECT_NE(c.service_url.find(c.service_host), std::string::npos);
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
  StartParts parts;
  parts.service_url = "http://127.0.0.1:9/mcp";
  parts.setup = [](Shell&) { return success(); };
  std::ostringstream err;
  class Spy final : public Backend {
   public:
    MemoryBackend& inner;
    std::string& url;
    Spy(MemoryBackend& i, std::string& u) : inner(i), url(u) {}
    Result<Shell*> build(Application& app) override {
      url = app.context.config.service_url;
      return inner.build(app);
    }
    int run(std::function<void()> ready) override { return inner.run(std::move(ready)); }
  } spy(backend, seen);
  EXPECT_EQ(start(spy, platform(), err, parts), 0);
  EXPECT_EQ(seen, "http://127.0.0.1:9/mcp");
}
