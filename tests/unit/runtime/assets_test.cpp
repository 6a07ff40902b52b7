#include "runtime/assets.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tw;

TEST(Assets, PagesAndDocumentsAreInTheTable) {
  ASSERT_GT(asset_count(), 3u);
  struct Case {
    const char* request;
    const char* path;
    const char* mime;
  } cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/panel", "/panel/index.html", "text/html; charset=utf-8"},
      {"/panel/", "/panel/index.html", "text/html; charset=utf-8"},
      {"/embed/lumi/", "/embed/lumi/index.html", "text/html; charset=utf-8"},
      {"/pet-packages/lumi/manifest.json", "/pet-packages/lumi/manifest.json", "application/json"},
  };
  for (const auto& c : cases) {
    const Asset* a = find_asset(c.request);
    ASSERT_NE(a, nullptr) << c.request;
    EXPECT_EQ(a->path, c.path) << c.request;
    EXPECT_EQ(a->mime_type, c.mime) << c.request;
    EXPECT_GT(a->size, 0u);
  }
  // The root page loads its scripts from the table too.
  const Asset* root = find_asset("/");
  std::string html(reinterpret_cast<const char*>(root->data), root->size);
  auto src = html.find("src=\"./assets/");
  ASSERT_NE(src, std::string::npos);
  auto start = src + 5, end = html.find('"', start);             // after src="
  std::string script = html.substr(start + 1, end - start - 1);  // "./assets/x.js" -> "/assets/x.js"
  const Asset* js = find_asset(script);
  ASSERT_NE(js, nullptr) << script;
  EXPECT_EQ(js->mime_type, "text/javascript; charset=utf-8");
}

TEST(Assets, UnknownAndEscapingPathsAreAbsent) {
  for (const char* p :
       {"/nope.js", "/../index.html", "/assets/../../etc/passwd", "index.html", "/INDEX.HTML", "/panel/x"})
    EXPECT_EQ(find_asset(p), nullptr) << p;
}

TEST(Assets, UnknownRoutesFallBackToTheRootPageButMissingFilesDoNot) {
  const Asset* root = find_asset("/");
  for (const char* p : {"/nope", "/panel/x", "/a/b/c", "/settings/", "/embed/other"})
    EXPECT_EQ(find_route_fallback(p), root) << p;
  for (const char* p : {"/nope.js", "/assets/missing-1a2b.css", "/a/b/icon.png", "/favicon.ico"})
    EXPECT_EQ(find_route_fallback(p), nullptr) << p;
}
