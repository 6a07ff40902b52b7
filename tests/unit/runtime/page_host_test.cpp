#include "runtime/page_host.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>

using namespace tw;

TEST(PageHost, JsonPlacedInScriptsCannotEndOrBreakThem) {
  Json payload = {{"text", "</script><script>alert(1)</script>"}, {"uni", "水母\u2028"}, {"q", "'\"\\"}};
  std::string text = script_json(payload);
  EXPECT_EQ(text.find('<'), std::string::npos);
  for (unsigned char c : text) EXPECT_LT(c, 0x80) << "non-ASCII byte in " << text;
  // Still the same JSON once read back (\u003c is JSON's own escape).
  EXPECT_EQ(Json::parse(text), payload);
  // Invalid UTF-8 from anywhere is replaced, never thrown.
  EXPECT_NO_THROW(script_json(Json(std::string("\xff\xfe"))));
}

TEST(PageHost, BootstrapGivesTheApplicationsGlobalsAndTheLabel) {
  const std::string script =
      bootstrap_script("pet", {{"serviceUrl", "https://pets.example.com/mcp</script>"}, {"label", "panel"}});
  EXPECT_EQ(script,
            "Object.defineProperty(window, '__TIDEWISP__', {value: Object.freeze({\"label\":\"pet\",\"serviceUrl\":"
            "\"https://pets.example.com/mcp\\u003c/script>\"}), writable: false, configurable: false});");
  // Without globals a page still learns its label.
  EXPECT_NE(bootstrap_script("panel", Json()).find("Object.freeze({\"label\":\"panel\"})"), std::string::npos);
}

TEST(PageHost, EventsWaitForTheReadyPageAndAreCapped) {
  PageEvents page;
  EXPECT_FALSE(page.emit("a", 1).has_value());
  EXPECT_FALSE(page.emit("b", Json{{"x", "</script>"}}).has_value());
  auto flushed = page.mark_ready();
  ASSERT_EQ(flushed.size(), 2u);
  EXPECT_EQ(flushed[0], "[\"a\",1]");
  EXPECT_EQ(flushed[1], "[\"b\",{\"x\":\"</script>\"}]");
  EXPECT_EQ(page.queued(), 0u);
  // The engine takes the arguments as a UTF-8 string: ASCII only, broken bytes replaced.
  EXPECT_EQ(event_arguments("p", std::string("\xc3\xa9\xff")), "[\"p\",\"\\u00e9\\ufffd\"]");
  // Listening: delivered at once.
  EXPECT_EQ(page.emit("c", nullptr), event_arguments("c", nullptr));
  // A new document listens only once it says so again; a page that never does keeps the newest.
  page.page_gone();
  for (int i = 0; i < int(PageEvents::kMaxQueued) + 10; ++i) EXPECT_FALSE(page.emit("n", i).has_value());
  EXPECT_EQ(page.queued(), PageEvents::kMaxQueued);
  flushed = page.mark_ready();
  ASSERT_EQ(flushed.size(), PageEvents::kMaxQueued);
  EXPECT_EQ(flushed.front(), event_arguments("n", 10));
  EXPECT_EQ(flushed.back(), event_arguments("n", int(PageEvents::kMaxQueued) + 9));
}

TEST(PageHost, NavigationStaysInsideOrGoesToTheOpener) {
  struct Case {
    const char* uri;
    bool new_window, gesture;
    Navigation expected;
  } cases[] = {
      {"tidewisp://localhost/panel/", false, false, Navigation::allow},
      {"about:blank", false, false, Navigation::allow},
      {"tidewisp://localhost/", true, true, Navigation::refuse},  // no windows of our own pages
      {"https://example.org/adopt", false, true, Navigation::open_outside},
      {"https://example.org/adopt", true, true, Navigation::open_outside},
      {"mailto:a@example.org", false, true, Navigation::open_outside},
      {"https://example.org/adopt", false, false, Navigation::refuse},  // not the user's doing
      {"file:///etc/passwd", false, true, Navigation::refuse},
      {"javascript:alert(1)", true, true, Navigation::refuse},
      {"tidewisp://evil.example/", false, true, Navigation::refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_navigation(c.uri, c.new_window, c.gesture), c.expected) << c.uri << " " << c.new_window;
}

TEST(PageHost, ADevelopmentServerIsNavigableOnlyWhenItIsTheBuildsOwn) {
  constexpr std::string_view dev = "http://127.0.0.1:1420";
  EXPECT_EQ(decide_navigation("http://127.0.0.1:1420/panel/", false, false, dev), Navigation::allow);
  EXPECT_EQ(decide_navigation("tidewisp://localhost/", false, false, dev), Navigation::allow);
  EXPECT_EQ(decide_navigation("http://127.0.0.1:1421/", false, false, dev), Navigation::refuse);
  EXPECT_EQ(decide_navigation("http://127.0.0.1:1420/", true, false, dev), Navigation::refuse);
  // Without a development server (every build but scripts/dev's) it is just another site.
  EXPECT_EQ(decide_navigation("http://127.0.0.1:1420/", false, false), Navigation::refuse);
  EXPECT_EQ(decide_navigation("http://127.0.0.1:1420/", false, true), Navigation::open_outside);
}

TEST(PageHost, CrashesReloadAFewTimesOnly) {
  CrashReloads crashes;
  EXPECT_FALSE(crashes.should_reload(true));  // the host ended it itself
  for (int i = 0; i < CrashReloads::kMaxReloads; ++i) EXPECT_TRUE(crashes.should_reload(false)) << i;
  EXPECT_FALSE(crashes.should_reload(false));
}

TEST(PageHost, AssetResponsesServeOnlyOurOriginFromTheTable) {
  auto index = asset_response("tidewisp://localhost/", "/");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->content_type, "text/html");
  ASSERT_FALSE(index->headers.empty());
  EXPECT_EQ(index->headers[0].first, "Content-Type");
  EXPECT_EQ(index->headers[0].second.rfind("text/html", 0), 0u);
  bool cors = false;
  for (auto& [name, value] : index->headers)
    if (name == "Access-Control-Allow-Origin") cors = value == "tidewisp://localhost";
  EXPECT_TRUE(cors);
  // Every page, the routing error page too, comes with the one policy.
  for (const auto& answer : {*index, *asset_response("tidewisp://localhost/no/such/route", "/no/such/route")}) {
    int policies = 0;
    for (auto& [name, value] : answer.headers)
      if (name == "Content-Security-Policy") policies += value == kContentSecurityPolicy;
    EXPECT_EQ(policies, 1);
  }
  EXPECT_FALSE(asset_response("tidewisp://evil.example/", "/").has_value());
  EXPECT_FALSE(asset_response("https://localhost/", "/").has_value());
  EXPECT_FALSE(asset_response("tidewisp://localhost/nothing-here.js", "/nothing-here.js").has_value());
  // A route that names no page: the root page, which shows its routing error, with status 404.
  auto route = asset_response("tidewisp://localhost/no/such/route", "/no/such/route");
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(route->status, 404);
  EXPECT_EQ(route->asset, find_asset("/"));
}

// The directives of the policy, by name.
static std::map<std::string, std::string> directives(const std::string& policy) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start < policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string::npos) end = policy.size();
    std::string part = policy.substr(start, end - start);
    part.erase(0, part.find_first_not_of(' '));
    const size_t space = part.find(' ');
    if (!part.empty()) out[part.substr(0, space)] = space == std::string::npos ? "" : part.substr(space + 1);
    start = end + 1;
  }
  return out;
}

TEST(PageHost, ThePolicyAdmitsOnlyOurOwnOrigin) {
  auto d = directives(kContentSecurityPolicy);
  EXPECT_EQ(d["default-src"], "'none'");
  // No inline script, no eval, no other origin, for scripts and for every way out of the page.
  EXPECT_EQ(d["script-src"], "'self'");
  EXPECT_EQ(d["connect-src"], "'self'");
  EXPECT_EQ(d["img-src"], "'self' data:");
  EXPECT_EQ(d["frame-src"], "'none'");
  EXPECT_EQ(d["child-src"], "'none'");
  EXPECT_EQ(d["worker-src"], "'none'");
  EXPECT_EQ(d["object-src"], "'none'");
  EXPECT_EQ(d["form-action"], "'none'");
  for (auto& [name, sources] : d) {
    EXPECT_EQ(sources.find("unsafe"), std::string::npos) << name;
    EXPECT_EQ(sources.find('*'), std::string::npos) << name;
    EXPECT_EQ(sources.find("http"), std::string::npos) << name;
  }
}

TEST(PageHost, OnlyCallsSealedWithTheViewsSealAreOpened) {
  const std::string seal = new_frame_seal();
  EXPECT_EQ(seal.size(), 64u);
  EXPECT_EQ(seal.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(new_frame_seal(), seal) << "every view has its own";

  const Json call = {{"kind", "facility"}, {"name", "credentials.get"}, {"args", {{"name", "tidewisp_token"}}}};
  EXPECT_EQ(unseal({{"seal", seal}, {"call", call}}, seal), call);
  // An undefined call arrives without "call": the dispatcher refuses it as it refuses null.
  EXPECT_EQ(unseal({{"seal", seal}}, seal), Json());
  EXPECT_EQ(unseal({{"seal", seal}, {"call", "toggle_panel"}}, seal), Json("toggle_panel"));

  std::string near = seal;
  near.back() = near.back() == '0' ? '1' : '0';
  const Json refused[] = {
      call,                                                   // another frame's own handler
      {{"call", call}},                                       // no seal
      {{"seal", near}, {"call", call}},                       // one digit off
      {{"seal", seal.substr(0, 63)}, {"call", call}},         // a prefix
      {{"seal", seal + "0"}, {"call", call}},                 // longer
      {{"seal", ""}, {"call", call}},                         // empty
      {{"seal", Json::array({seal})}, {"call", call}},        // not a text
      {{"seal", seal}, {"call", call}, {"kind", "command"}},  // anything beside the call
      Json(seal),                                             // not an object
      Json(),
  };
  for (const auto& message : refused) EXPECT_FALSE(unseal(message, seal).has_value()) << message.dump();
  EXPECT_FALSE(unseal({{"seal", ""}, {"call", call}}, "").has_value()) << "a view without a seal opens nothing";
}

TEST(PageHost, TheSealScriptKeepsTheSealOutOfEverythingAPageCanRead) {
  const std::string seal = new_frame_seal();
  const std::string script = frame_seal_script(seal);
  // Once, in the closure: not in the replacement function, whose source text a page can read.
  ASSERT_EQ(script.find(seal), script.rfind(seal));
  const size_t function = script.find("function postMessage(");
  ASSERT_NE(function, std::string::npos);
  EXPECT_LT(script.find(seal), function);
  EXPECT_NE(script.find("configurable: false"), std::string::npos);
  EXPECT_NE(script.find("writable: false"), std::string::npos);
}

TEST(PageHost, TheBuiltDocumentsNeedNothingThePolicyRefuses) {
  // No inline script, handler attribute or style in any document the host serves: the policy
  // would block them, and the page would silently lose them.
  for (const char* path : {"/", "/panel", "/embed/lumi/"}) {
    SCOPED_TRACE(path);
    const Asset* asset = find_asset(path);
    ASSERT_NE(asset, nullptr);
    std::string html(reinterpret_cast<const char*>(asset->data), asset->size);
    for (char& c : html) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t scripts = 0;
    for (size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
      const std::string tag = html.substr(at, html.find('>', at) - at);
      EXPECT_NE(tag.find(" src="), std::string::npos) << "an inline script: " << tag;
      ++scripts;
    }
    EXPECT_GE(scripts, 1u);
    EXPECT_EQ(html.find("<style"), std::string::npos);
    EXPECT_EQ(html.find(" style="), std::string::npos);
    EXPECT_EQ(html.find("javascript:"), std::string::npos);
    for (size_t at = html.find(" on"); at != std::string::npos; at = html.find(" on", at + 1)) {
      size_t end = at + 3;
      while (end < html.size() && std::isalpha(static_cast<unsigned char>(html[end]))) ++end;
      EXPECT_FALSE(end > at + 3 && end < html.size() && html[end] == '=')
          << "a handler attribute: " << html.substr(at, 40);
    }
  }
}
