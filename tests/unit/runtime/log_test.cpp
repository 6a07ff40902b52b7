// What reaches the host's log from a page: under the window's label, secret-looking values
// scrubbed. The log's writer is replaced once for this test program.
#include "runtime/log.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/memory_runtime.hpp"

namespace tw {
namespace {

struct Line {
  GLogLevelFlags level;
  std::string message, window;
};
std::vector<Line> g_lines;

GLogWriterOutput record(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  Line line{level, "", ""};
  for (gsize i = 0; i < n; ++i) {
    const std::string key = fields[i].key;
    const std::string value(
        static_cast<const char*>(fields[i].value),
        fields[i].length < 0 ? std::strlen(static_cast<const char*>(fields[i].value)) : size_t(fields[i].length));
    if (key == "MESSAGE") line.message = value;
    if (key == "TIDEWISP_WINDOW") line.window = value;
  }
  g_lines.push_back(line);
  return G_LOG_WRITER_HANDLED;
}

TEST(Log, SecretLookingValuesAreScrubbed) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"token":"tok-abc.def","pet_id":"p1"})", R"({"token":"[redacted]","pet_id":"p1"})"},
      {R"({"access_token": "x y", "refresh_token":'z'})",
       R"({"access_token": "[redacted]", "refresh_token":'[redacted]'})"},
      {"token=abc123&pet=1", "token=[redacted]&pet=1"},
      {"Authorization: Bearer eyJhbGciOi.x-y_z", "Authorization: [redacted] [redacted]"},
      {"sent bearer abc.DEF", "sent bearer [redacted]"},
      {"secret: s3cr3t, password=hunter2;", "secret: [redacted], password=[redacted];"},
      {R"({"token":"with \"quotes\" inside"})", R"({"token":"[redacted]"})"},
      {"the name tidewisp_token is no secret", "the name tidewisp_token is no secret"},
      {"nothing here", "nothing here"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(scrub_secrets(in), out) << in;

  // A secret the host handled, wherever it stands, however often.
  remember_secret("tok-kept-in-the-keyring");
  remember_secret("short");  // too short to tell from words
  EXPECT_EQ(scrub_secrets("failed: tok-kept-in-the-keyringtok-kept-in-the-keyring, short"),
            "failed: [redacted][redacted], short");
}

TEST(Log, APageReportIsOneLineUnderItsWindowsLabel) {
  g_log_set_writer_func(record, nullptr, nullptr);
  log_from_page("panel", PageLogLevel::error, R"(console.error: failed {"token":"tok-123456"})");
  log_from_page("pet", PageLogLevel::warning, "console.warn: " + std::string(10000, 'x'));
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0].window, "panel");
  EXPECT_EQ(g_lines[0].message, R"(page "panel": console.error: failed {"token":"[redacted]"})");
  EXPECT_EQ(g_lines[0].level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_WARNING);
  EXPECT_EQ(g_lines[1].window, "pet");
  EXPECT_EQ(g_lines[1].level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_MESSAGE);
  EXPECT_LT(g_lines[1].message.size(), 4100u);
}

}  // namespace
}  // namespace tw
