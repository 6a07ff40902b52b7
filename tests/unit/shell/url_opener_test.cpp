// The URL opener's checks and answers. The real launch through the desktop's default handler is
// tested by tests/opener (it needs an environment of its own).
#include "shell/url_opener.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "support/memory_shell.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

struct Recorder {
  std::vector<std::string> launched, revealed;
  Result<void> outcome = success();
};

std::unique_ptr<UrlOpener> recording_opener(Recorder& rec) {
  return std::make_unique<UrlOpener>(
      [&rec](const std::string& uri, std::function<void(Result<void>)> done) {
        rec.launched.push_back(uri);
        done(rec.outcome);
      },
      [&rec](const std::string& path, std::function<void(Result<void>)> done) {
        rec.revealed.push_back(path);
        done(rec.outcome);
      });
}

Result<Json> call(Facility& f, const std::string& op, const Json& args) {
  MemoryShell shell;
  std::optional<Result<Json>> out;
  int replies = 0;
  f.call(shell, Caller{"panel", "tidewisp://localhost/"}, op, args, [&](Result<Json> r) {
    ++replies;
    out.emplace(std::move(r));
  });
  EXPECT_EQ(replies, 1);
  return out ? *out : Result<Json>(fail("no reply"));
}

TEST(UrlOpener, OnlyTheFourSchemesReachTheDesktop) {
  Recorder rec;
  auto opener = recording_opener(rec);
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,<b>x</b>", "ftp://example.com/",
                          "smb://server/share", "ssh://host", "about:blank", "vbscript:x", "sms:+1", "tidewisp://localhost/",
                          "x-unknown:thing", "https:///nohost", "not a url"}) {
    SCOPED_TRACE(url);
    auto r = call(*opener, "open_url", {{"url", url}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("URL not allowed by the URL opener: ", 0), 0u) << r.error().message;
  }
  EXPECT_TRUE(rec.launched.empty());

  for (const char* url : {"https://accounts.google.com/o/oauth2?a=1&b=%20", "HTTP://Example.com/x", "mailto:a@example.com",
                          "tel:+8613800000000"}) {
    auto r = call(*opener, "open_url", {{"url", url}});
    ASSERT_TRUE(r.ok()) << url << ": " << r.error().message;
    EXPECT_EQ(*r, nullptr);
  }
  EXPECT_EQ(rec.launched, (std::vector<std::string>{"https://accounts.google.com/o/oauth2?a=1&b=%20",
                                                    "http://Example.com/x", "mailto:a@example.com",
                                                    "tel:+8613800000000"}));

  rec.outcome = fail("could not open the https: link: no handler");
  auto failed = call(*opener, "open_url", {{"url", "https://example.com/"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "could not open the https: link: no handler");
}

TEST(UrlOpener, RevealTakesOnlyExistingAbsolutePaths) {
  Recorder rec;
  auto opener = recording_opener(rec);
  char* tmp = g_dir_make_tmp("opener-XXXXXX", nullptr);
  fs::path dir = fs::canonical(tmp);
  g_free(tmp);
  fs::create_directories(dir / "sub");
  { FILE* f = fopen((dir / "sub" / "file.txt").c_str(), "w"); fclose(f); }
  fs::create_symlink(dir / "sub" / "file.txt", dir / "link");

  struct Case {
    Json path;
    const char* error;
  };
  for (const auto& c : std::vector<Case>{
           {"relative/file.txt", "opener.reveal_item_in_dir: argument \"path\" must be an absolute path"},
           {"", "opener.reveal_item_in_dir: argument \"path\" must be an absolute path"},
           {5, "opener.reveal_item_in_dir: argument \"path\" must be a text"},
           {(dir / "missing").string(), "opener.reveal_item_in_dir: no such file or folder: "},
           {std::string("/tmp/a\0b", 8), "opener.reveal_item_in_dir: argument \"path\" is not a valid path"},
       }) {
    auto r = call(*opener, "reveal_item_in_dir", {{"path", c.path}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << r.error().message;
  }
  EXPECT_TRUE(rec.revealed.empty());

  ASSERT_TRUE(call(*opener, "reveal_item_in_dir", {{"path", (dir / "sub" / ".." / "sub" / "file.txt").string()}}).ok());
  ASSERT_TRUE(call(*opener, "reveal_item_in_dir", {{"path", (dir / "link").string()}}).ok());
  EXPECT_EQ(rec.revealed, (std::vector<std::string>{(dir / "sub" / "file.txt").string(), (dir / "sub" / "file.txt").string()}));
  fs::remove_all(dir);

  auto bad = call(*opener, "open_url", {{"href", "https://example.com/"}});
  EXPECT_EQ(bad.error().message, "opener.open_url: argument \"url\" must be a text");
  auto op = call(*opener, "open_path", {{"path", "/"}});
  EXPECT_EQ(op.error().message, "opener.open_path is not an operation of the URL opener");
}

TEST(UrlOpener, GivesEveryPageTheLinkClickScriptFromThePagesBuild) {
  auto scripts = UrlOpener([](const std::string&, Done) {}, [](const std::string&, Done) {}).page_scripts();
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
