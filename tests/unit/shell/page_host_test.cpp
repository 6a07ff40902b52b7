#include "shell/page_host.hpp"

#include <gtest/gtest.h>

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
  const std::string script = bootstrap_script("pet", {{"serviceUrl", "https://pets.example.com/mcp</script>"}, {"label", "panel"}});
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
  EXPECT_FALSE(asset_response("tidewisp://evil.example/", "/").has_value());
  EXPECT_FALSE(asset_response("https://localhost/", "/").has_value());
  EXPECT_FALSE(asset_response("tidewisp://localhost/nothing-here.js", "/nothing-here.js").has_value());
  // A route that names no page: the root page, which shows its routing error, with status 404.
  auto route = asset_response("tidewisp://localhost/no/such/route", "/no/such/route");
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(route->status, 404);
  EXPECT_EQ(route->asset, find_asset("/"));
}
