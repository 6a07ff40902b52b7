#include "runtime/permissions.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/commands.hpp"
#include "app/config.hpp"
#include "runtime/dispatcher.hpp"
#include "runtime/http_facility.hpp"
#include "runtime/kv_store.hpp"
#include "runtime/url_opener.hpp"
#include "tidewisp_config.hpp"

using namespace tw;

namespace {

// The credential store declares these operations; its real one needs a keyring.
class CredentialRows final : public Facility {
 public:
  CredentialRows() {
    std::vector<Operation> rows;
    for (std::string_view op : {"set", "get", "delete"})
      rows.push_back(
          {op, UrlScope::none, [](Runtime&, const Caller&, const Json&, Reply reply) { reply(Json(nullptr)); }});
    declare(std::move(rows));
  }
  std::string_view name() const override { return "credentials"; }
};

// The application's permission set over the operations the host really declares.
Dispatcher app_dispatcher(std::string dev_origin = {}) {
  PermissionSet set = app_permissions("pets.example.com");
  set.dev_origin = std::move(dev_origin);
  std::vector<std::unique_ptr<Facility>> fs;
  fs.push_back(std::make_unique<UrlOpener>([](const std::string&, Done) {}));
  fs.push_back(std::make_unique<KvStoreFacility>(std::filesystem::temp_directory_path() / "never-opened"));
  fs.push_back(std::make_unique<HttpFacility>("pets.example.com", "test"));
  fs.push_back(std::make_unique<CredentialRows>());
  return Dispatcher(AppIdentity{"tidewisp-pet", "0.1.0", "com.tidewisp.pet"}, std::move(set), std::move(fs),
                    command_rows());
}

// One row of the table. The field "what" appears in failure messages, since all rows run inside
// one test and would otherwise look alike.
struct Case {
  const char* what;
  Caller caller;
  Envelope call;
  const char* refusal;  // nullptr when allowed; otherwise a part of the error text
};

// The two known labels, each on a page of its own. Rows that test labels or origins spell out a
// different caller instead.
const Caller pet{"pet", "tidewisp://localhost/"};
const Caller panel{"panel", "tidewisp://localhost/panel/"};

}  // namespace

TEST(Permissions, TableOfCalls) {
  const Dispatcher dispatcher = app_dispatcher();
  const Case cases[] = {
      // Labels and origins.
      {"own command from pet", pet, {"command", "toggle_panel"}, nullptr},
      {"own command from panel", panel, {"command", "panel_ready"}, nullptr},
      {"the panel's command from pet", pet, {"command", "hide_panel"}, "not allowed by the permission set"},
      {"the pet's command from panel", panel, {"command", "move_pet_window"}, "not allowed by the permission set"},
      {"a command no page uses", panel, {"command", "show_panel"}, "not allowed by the permission set"},
      {"unknown command", pet, {"command", "toggle_panels"}, "unknown command"},
      {"unknown label", {"embed", "tidewisp://localhost/"}, {"command", "toggle_panel"}, "window \"embed\""},
      {"empty label", {"", "tidewisp://localhost/"}, {"window", "show"}, "has no permissions"},
      {"label is case sensitive", {"Pet", "tidewisp://localhost/"}, {"window", "start_dragging"}, "has no permissions"},
      {"foreign https page",
       {"pet", "https://evil.example/"},
       {"command", "toggle_panel"},
       "not one of the application's own"},
      {"our scheme, other host", {"pet", "tidewisp://evil.example/"}, {"window", "show"}, "not one of"},
      {"our scheme with user info", {"pet", "tidewisp://localhost@evil.example/"}, {"window", "show"}, "not one of"},
      {"our scheme with a port", {"pet", "tidewisp://localhost:8080/"}, {"window", "show"}, "not one of"},
      {"blank page", {"pet", "about:blank"}, {"window", "show"}, "not one of"},
      {"no page yet", {"pet", ""}, {"window", "show"}, "not one of"},
      {"scheme case does not matter", {"pet", "TIDEWISP://LOCALHOST/"}, {"window", "start_dragging"}, nullptr},
      // Window operations: the allowed ones and the refused ones.
      {"outer position", pet, {"window", "outer_position"}, nullptr},
      {"current monitor", pet, {"window", "current_monitor"}, nullptr},
      {"every monitor", pet, {"window", "available_monitors"}, nullptr},
      {"set position", panel, {"window", "set_position"}, nullptr},
      {"start dragging", pet, {"window", "start_dragging"}, nullptr},
      {"the pet's page never shows its window", pet, {"window", "show"}, "not allowed"},
      {"the panel's page never drags", panel, {"window", "start_dragging"}, "not allowed"},
      {"a query no page uses", pet, {"window", "outer_size"}, "not allowed"},
      {"set size", pet, {"window", "set_size"}, "not allowed by the permission set"},
      {"close", pet, {"window", "close"}, "not allowed"},
      {"background colour", panel, {"window", "set_background_color"}, "not allowed"},
      {"minimize", panel, {"window", "minimize"}, "not allowed"},
      {"unknown window op", panel, {"window", "set_always_on_top"}, "not allowed"},
      // Events and app queries.
      {"emit", panel, {"event", "emit"}, nullptr},
      {"the pet's page emits nothing", pet, {"event", "emit"}, "not allowed"},
      {"emit_to is not offered", panel, {"event", "emit_to"}, "not allowed"},
      {"ready", pet, {"app", "ready"}, nullptr},
      {"version", pet, {"app", "version"}, "not allowed"},
      {"app exit", pet, {"app", "exit"}, "not allowed"},
      // Facilities and their scopes.
      {"store set", panel, {"facility", "store.set"}, nullptr},
      {"the pet's page keeps no store", pet, {"facility", "store.set"}, "not allowed"},
      {"a store operation no page uses", panel, {"facility", "store.clear"}, "not allowed"},
      {"credentials get", panel, {"facility", "credentials.get"}, nullptr},
      {"credentials get from pet", pet, {"facility", "credentials.get"}, nullptr},
      {"the pet's page never writes a secret", pet, {"facility", "credentials.set"}, "not allowed"},
      {"credentials list", panel, {"facility", "credentials.list"}, "not allowed"},
      {"opener reveal is gone", panel, {"facility", "opener.reveal_item_in_dir"}, "not allowed"},
      {"the pet's page opens no links",
       pet,
       {"facility", "opener.open_url", {{"url", "https://example.org/"}}},
       "not allowed"},
      {"store unknown op", pet, {"facility", "store.compact"}, "not allowed"},
      {"unknown facility", pet, {"facility", "shell.execute"}, "not allowed"},
      {"http in scope", panel, {"facility", "http.send", {{"url", "http://127.0.0.1:18789/mcp"}}}, nullptr},
      {"http service host", panel, {"facility", "http.send", {{"url", "https://pets.example.com/mcp"}}}, nullptr},
      {"http localhost name", panel, {"facility", "http.send", {{"url", "http://localhost:18789/mcp"}}}, "HTTP scope"},
      {"http plain to service", panel, {"facility", "http.send", {{"url", "http://pets.example.com/mcp"}}}, "refused"},
      {"http other host", panel, {"facility", "http.send", {{"url", "https://evil.example/"}}}, "refused"},
      {"http without url", panel, {"facility", "http.send", Json::object()}, "argument \"url\""},
      {"http url not a text", panel, {"facility", "http.send", {{"url", 5}}}, "argument \"url\""},
      {"http cancel needs no url", panel, {"facility", "http.cancel", {{"id", "1"}}}, nullptr},
      {"opener https", panel, {"facility", "opener.open_url", {{"url", "https://example.org/adopt"}}}, nullptr},
      {"opener mailto", panel, {"facility", "opener.open_url", {{"url", "mailto:a@example.org"}}}, nullptr},
      {"opener file", panel, {"facility", "opener.open_url", {{"url", "file:///etc/passwd"}}}, "refused"},
      {"opener javascript", panel, {"facility", "opener.open_url", {{"url", "javascript:alert(1)"}}}, "refused"},
      // The scope never rescues a foreign page.
      {"foreign page, in-scope url",
       {"panel", "https://evil.example/"},
       {"facility", "http.send", {{"url", "http://127.0.0.1:18789/mcp"}}},
       "not one of"},
  };
  for (const auto& c : cases) {
    auto r = dispatcher.admit(c.caller, c.call);
    if (!c.refusal) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << (r.ok() ? "" : r.error().message);
    } else {
      ASSERT_FALSE(r.ok()) << c.what << " was allowed";
      EXPECT_NE(r.error().message.find(c.refusal), std::string::npos) << c.what << ": " << r.error().message;
      EXPECT_NE(r.error().message.find(c.call.name), std::string::npos) << c.what << " should name the call";
    }
  }
}

TEST(Permissions, DevelopmentServerPagesAreOursOnlyInADevelopmentBuild) {
  const Dispatcher dev = app_dispatcher("http://127.0.0.1:1420");
  const Dispatcher shipped = app_dispatcher();
  const Envelope call{"facility", "http.send", {{"url", "http://127.0.0.1:18789/mcp"}}};
  struct Case {
    const char* page;
    bool in_dev, in_shipped;
  } cases[] = {
      {"tidewisp://localhost/", true, true},
      {"http://127.0.0.1:1420/", true, false},
      {"http://127.0.0.1:1420/panel/index.html?x=1", true, false},
      {"http://127.0.0.1:1421/", false, false},
      {"http://localhost:1420/", false, false},
      {"https://127.0.0.1:1420/", false, false},
      {"http://127.0.0.1/", false, false},
      {"http://user@127.0.0.1:1420/", false, false},
  };
  for (const auto& c : cases) {
    for (const char* label : {"pet", "panel"}) {
      EXPECT_EQ(dev.admit(Caller{label, c.page}, call).ok(), c.in_dev) << c.page << " in a development build";
      auto r = shipped.admit(Caller{label, c.page}, call);
      EXPECT_EQ(r.ok(), c.in_shipped) << c.page << " in a shipped build";
      if (!r.ok()) EXPECT_NE(r.error().message.find("not one of"), std::string::npos) << r.error().message;
    }
  }
  EXPECT_EQ(page_url("/", "http://127.0.0.1:1420"), "http://127.0.0.1:1420/");
  EXPECT_EQ(page_url("panel/", "http://127.0.0.1:1420"), "http://127.0.0.1:1420/panel/");
}

TEST(Permissions, DevelopmentServerUrlGivesAnOriginOrAClearError) {
  struct Case {
    const char* url;
    const char* origin;  // nullptr: refused
  } cases[] = {
      {"http://127.0.0.1:1420", "http://127.0.0.1:1420"},
      {"http://127.0.0.1:1420/", "http://127.0.0.1:1420"},
      {"HTTPS://Dev.Example:8443", "https://dev.example:8443"},
      {"http://127.0.0.1", nullptr},
      {"ftp://127.0.0.1:1420", nullptr},
      {"http://127.0.0.1:1420/pages/", nullptr},
      {"http://127.0.0.1:1420/?a=b", nullptr},
      {"http://me@127.0.0.1:1420", nullptr},
      {"not a url", nullptr},
  };
  for (const auto& c : cases) {
    auto r = dev_server_origin(c.url);
    if (c.origin) {
      ASSERT_TRUE(r.ok()) << c.url << ": " << r.error().message;
      EXPECT_EQ(*r, c.origin);
    } else {
      ASSERT_FALSE(r.ok()) << c.url << " gave " << *r;
      EXPECT_NE(r.error().message.find(c.url), std::string::npos) << r.error().message;
    }
  }
}

TEST(Permissions, TheContextAdmitsADevelopmentServerOnlyWhenConfigured) {
  auto made = make_context(service_url());
  ASSERT_TRUE(made.ok()) << made.error().message;
  AppContext context = *made;
  // A shipped configuration has no development server even if a set arrives with one.
  context.dev_server_url.clear();
  context.inspector_port = 0;
  context.permissions.dev_origin = "http://127.0.0.1:1420";
  ASSERT_TRUE(finish_context(context).ok());
  EXPECT_EQ(context.permissions.dev_origin, "");

  context.dev_server_url = "http://127.0.0.1:1420/";
  ASSERT_TRUE(finish_context(context).ok());
  EXPECT_EQ(context.permissions.dev_origin, "http://127.0.0.1:1420");
  context.inspector_port = 9222;
  EXPECT_TRUE(finish_context(context).ok());

  context.dev_server_url = "http://127.0.0.1";
  auto bad = finish_context(context);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("http://127.0.0.1"), std::string::npos) << bad.error().message;
  context.dev_server_url.clear();  // the inspector alone: never outside a development build
  EXPECT_FALSE(finish_context(context).ok());
}

TEST(Permissions, ThisBuildsConfigurationIsTheShippedOne) {
  if (*config::kDevServerUrl) GTEST_SKIP() << "a development build";
  auto made = make_context(service_url());
  ASSERT_TRUE(made.ok()) << made.error().message;
  AppContext context = *made;
  ASSERT_TRUE(finish_context(context).ok());
  EXPECT_EQ(context.dev_server_url, "");
  EXPECT_EQ(context.inspector_port, 0);
  EXPECT_EQ(context.permissions.dev_origin, "");
}

// The leading slash is optional: "/" and "panel/" both end up with exactly one slash after the
// host.
TEST(Permissions, OwnPageUrls) {
  EXPECT_EQ(page_url("/"), "tidewisp://localhost/");
  EXPECT_EQ(page_url("panel/"), "tidewisp://localhost/panel/");
  EXPECT_TRUE(is_own_page(page_url("/embed/lumi/")));
  // With a single slash the URL has no host part; "localhost" is then only the start of the path.
  EXPECT_FALSE(is_own_page("tidewisp:/localhost/"));
  EXPECT_FALSE(is_own_page("not a url"));
}

// Every operation the host declares, from each window: admitted exactly when
// contract/permissions.json grants it to that window.
TEST(Permissions, EachWindowIsRefusedEveryOperationItWasNotGranted) {
  const Dispatcher dispatcher = app_dispatcher();
  const PermissionSet set = app_permissions("pets.example.com");
  ASSERT_TRUE(check_grants(set, dispatcher.declared()).ok());
  for (const char* label : {"pet", "panel"}) {
    std::set<std::string> granted;
    for (const auto& g : contract::kGrants)
      if (g.label == label) granted.insert(std::string(g.operation));
    EXPECT_FALSE(granted.empty()) << label;
    size_t admitted = 0;
    for (const auto& op : dispatcher.declared()) {
      const auto dot = op.name.find('.');
      const std::string group = op.name.substr(0, dot);
      const bool facility = group != "command" && group != "window" && group != "app" && group != "event";
      Envelope call{facility ? "facility" : group, facility ? op.name : op.name.substr(dot + 1)};
      if (op.scope == UrlScope::http) call.args = {{"url", "http://127.0.0.1:18789/mcp"}};
      if (op.scope == UrlScope::opener) call.args = {{"url", "https://example.org/"}};
      auto r = dispatcher.admit(Caller{label, "tidewisp://localhost/"}, call);
      if (granted.count(op.name)) {
        EXPECT_TRUE(r.ok()) << label << " " << op.name << ": " << r.error().message;
        ++admitted;
      } else {
        ASSERT_FALSE(r.ok()) << label << " was admitted to " << op.name;
        EXPECT_EQ(r.error().code, ErrorCode::forbidden) << label << " " << op.name;
        EXPECT_NE(r.error().message.find("not allowed by the permission set"), std::string::npos) << r.error().message;
      }
    }
    EXPECT_EQ(admitted, granted.size()) << label << ": every grant names a declared operation";
  }
}

TEST(Permissions, GrantsAreCheckedAgainstWhatIsDeclared) {
  const std::vector<DeclaredOperation> declared = {{"window.show"}, {"http.send", UrlScope::http}};
  struct Case {
    const char* what;
    PermissionSet set;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"declared", {{{"pet", {{"window.show"}, {"http.send", UrlScope::http}}}}}, nullptr},
      {"undeclared", {{{"pet", {{"window.shw"}}}}}, "grants window \"pet\" \"window.shw\", which nothing declares"},
      {"a wildcard is no name", {{{"pet", {{"window.*"}}}}}, "\"window.*\", which nothing declares"},
      {"another scope", {{{"pet", {{"http.send", UrlScope::opener}}}}}, "another URL scope"},
      {"no scope for a URL", {{{"pet", {{"http.send"}}}}}, "another URL scope"},
      {"twice", {{{"pet", {{"window.show"}, {"window.show"}}}}}, "\"window.show\" twice"},
      {"a window twice", {{{"pet", {{"window.show"}}}, {"pet", {}}}}, "lists window \"pet\" twice"},
  };
  for (const auto& c : cases) {
    auto r = check_grants(c.set, declared);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.what << ": " << r.error().message;
    }
  }
}

TEST(Permissions, GrantsAreByWholeNameAndWindow) {
  const Caller pet{"pet", "tidewisp://localhost/"};
  const PermissionSet set{{{"pet", {{"window.show"}, {"http.cancel"}}}}, "pets.example.com"};
  auto check = [&](std::string_view qualified, bool declared) {
    return check_permission(set, pet, CallToCheck{"facility", qualified, qualified, declared, UrlScope::none, nullptr});
  };
  EXPECT_TRUE(check("window.show", true).ok());
  EXPECT_TRUE(check("http.cancel", true).ok());
  EXPECT_FALSE(check("http.send", true).ok());       // only "http.cancel" by name
  EXPECT_FALSE(check("window.hide", true).ok());     // not in the list
  EXPECT_FALSE(check("window.show.x", false).ok());  // nothing declares it
  EXPECT_FALSE(check_permission(set, Caller{"panel", "tidewisp://localhost/"},
                                CallToCheck{"window", "show", "window.show", true, UrlScope::none, nullptr})
                   .ok());
}
