// The URL opener's checks and answers. The real launch through the desktop's default handler is
// tested by tests/opener (it needs an environment of its own).
#include "runtime/url_opener.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "support/page_bridge.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

struct Recorder {
  std::vector<std::string> launched;
  Result<void> outcome = success();
};

std::unique_ptr<UrlOpener> recording_opener(Recorder& rec) {
  return std::make_unique<UrlOpener>([&rec](const std::string& uri, std::function<void(Result<void>)> done) {
    rec.launched.push_back(uri);
    done(rec.outcome);
  });
}

Result<Json> call(Facility& f, const std::string& op, const Json& args) { return PageBridge(f).call(op, args); }

TEST(UrlOpener, OnlyTheFourSchemesReachTheDesktop) {
  Recorder rec;
  auto opener = recording_opener(rec);
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,<b>x</b>", "ftp://example.com/",
        "smb://server/share", "ssh://host", "about:blank", "vbscript:x", "sms:+1", "tidewisp://localhost/",
        "x-unknown:thing", "https:///nohost", "not a url", "mailto:someone@example.com?attach=/etc/passwd",
        "https://user:pass@accounts.google.com/", "https://example.com@127.0.0.1:18789/"}) {
    SCOPED_TRACE(url);
    auto r = call(*opener, "open_url", {{"url", url}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("refused facility \"opener.open_url\": URL not allowed by the URL opener: ", 0),
              0u)
        << r.error().message;
  }
  EXPECT_TRUE(rec.launched.empty());

  for (const char* url : {"https://accounts.google.com/o/oauth2?a=1&b=%20", "HTTP://Example.com/x",
                          "mailto:a@example.com", "tel:+8613800000000"}) {
    auto r = call(*opener, "open_url", {{"url", url}});
    ASSERT_TRUE(r.ok()) << url << ": " << r.error().message;
    EXPECT_EQ(*r, nullptr);
  }
  EXPECT_EQ(rec.launched,
            (std::vector<std::string>{"https://accounts.google.com/o/oauth2?a=1&b=%20", "http://Example.com/x",
                                      "mailto:a@example.com", "tel:+8613800000000"}));

  rec.outcome = fail("could not open the https: link: no handler");
  auto failed = call(*opener, "open_url", {{"url", "https://example.com/"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "could not open the https: link: no handler");
}

TEST(UrlOpener, RefusesWhatItDoesNotOffer) {
  Recorder rec;
  auto opener = recording_opener(rec);
  auto bad = call(*opener, "open_url", {{"href", "https://example.com/"}});
  EXPECT_EQ(bad.error().message, "refused facility \"opener.open_url\": argument \"url\" must be a text");
  auto op = call(*opener, "reveal_item_in_dir", {{"path", "/"}});
  EXPECT_EQ(op.error().message, "refused facility \"opener.reveal_item_in_dir\": not allowed by the permission set");
}

TEST(UrlOpener, GivesEveryPageTheLinkClickScriptFromThePagesBuild) {
  auto scripts = UrlOpener([](const std::string&, Done) {}).page_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  const std::string& s = scripts[0];
  // The built script: a classic script (no module syntax) that hands links to opener.open_url.
  EXPECT_NE(s.find("opener.open_url"), std::string::npos);
  EXPECT_NE(s.find("__tidewispLinkClicks"), std::string::npos);
  EXPECT_EQ(s.find("import "), std::string::npos);
  EXPECT_EQ(s.find("export "), std::string::npos);
}

}  // namespace
}  // namespace tw
