#include "log.hpp"

#include <mutex>
#include <regex>
#include <set>

namespace tw {

namespace {

constexpr size_t kMaxPageText = 4000;

// Cut at a character boundary of UTF-8.
std::string cut(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "…";
}

}  // namespace

std::mutex g_secrets_mutex;
std::set<std::string> g_secrets;

void remember_secret(const std::string& secret) {
  if (secret.size() < 6) return;
  std::lock_guard lock(g_secrets_mutex);
  g_secrets.insert(secret);
}

std::string scrub_secrets(std::string_view text) {
  // A field name, quoted or not, then ":" or "=".
  const std::string name =
      R"re(((?:["']?)(?:[A-Za-z_]*token|secret|password|passwd|authorization|cookie|api[_-]?key)(?:["']?)\s*[:=]\s*))re";
  static const std::regex bearer(R"re(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)re", std::regex::icase);
  static const std::regex double_quoted(name + R"re("(?:[^"\\]|\\.)*")re", std::regex::icase);
  static const std::regex single_quoted(name + R"re('[^']*')re", std::regex::icase);
  static const std::regex bare(name + R"re([^\s"',;&}\])][^\s,;&}\])]*)re", std::regex::icase);
  // The credential after its scheme first, so that "Authorization: Bearer x" loses both.
  std::string out(text);
  {
    std::lock_guard lock(g_secrets_mutex);
    for (const auto& secret : g_secrets)
      for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 10))
        out.replace(at, secret.size(), "[redacted]");
  }
  out = std::regex_replace(out, bearer, "$1 [redacted]");
  out = std::regex_replace(out, double_quoted, "$1\"[redacted]\"");
  out = std::regex_replace(out, single_quoted, "$1'[redacted]'");
  return std::regex_replace(out, bare, "$1[redacted]");
}

void log_from_page(std::string_view label, PageLogLevel level, std::string_view text) {
  const std::string window(label);
  // Cut first: the scrubbing's cost grows with the text.
  const std::string line = "page \"" + window + "\": " + scrub_secrets(cut(std::string(text), kMaxPageText));
  // A page's error is a warning of the host (never a critical, which a debugging run may make fatal).
  g_log_structured(G_LOG_DOMAIN, level == PageLogLevel::error ? G_LOG_LEVEL_WARNING : G_LOG_LEVEL_MESSAGE,
                   "TIDEWISP_WINDOW", window.c_str(), "MESSAGE", "%s", line.c_str());
}

}  // namespace tw
