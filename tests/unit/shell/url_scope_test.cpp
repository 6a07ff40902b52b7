// The URL scopes of the HTTP facility and the URL opener: each URL admitted or refused as the
// URL standard reads it (or refused where GUri cannot read it the same way), with a clear reason.
#include "shell/url_scope.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tw {
namespace {

constexpr const char* kService = "pets.tidewisp.com";

struct Case {
  const char* url;
  bool admitted;
  // Admitted: the URL handed to the network layer. Refused: a fragment of the reason.
  const char* expect;
};

void check_table(const char* scope, const std::vector<Case>& cases,
                 const std::function<Result<ScopedUrl>(std::string_view)>& check) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(scope) + " <" + c.url + ">");
    auto r = check(c.url);
    if (c.admitted) {
      if (!r.ok()) {
        ADD_FAILURE() << r.error().message;
        continue;
      }
      EXPECT_EQ(r->uri, c.expect);
      EXPECT_TRUE(r->parsed);
    } else {
      if (r.ok()) {
        ADD_FAILURE() << "admitted as " << r->uri;
        continue;
      }
      EXPECT_NE(r.error().message.find(c.expect), std::string::npos) << r.error().message;
      EXPECT_EQ(r.error().message.rfind("URL not allowed by the ", 0), 0u) << r.error().message;
    }
  }
}

TEST(UrlScope, HttpScopeTable) {
  const std::vector<Case> cases = {
      // The two endpoints and their ordinary variants.
      {"http://127.0.0.1:18789/mcp", true, "http://127.0.0.1:18789/mcp"},
      {"http://127.0.0.1", true, "http://127.0.0.1/"},
      {"http://127.0.0.1:1/a/b?c=d&e#frag", true, "http://127.0.0.1:1/a/b?c=d&e"},
      {"http://127.0.0.1:/x", true, "http://127.0.0.1/x"},
      {"https://pets.tidewisp.com/mcp", true, "https://pets.tidewisp.com/mcp"},
      {"https://pets.tidewisp.com:8443/any/deep/path?q=1#f", true, "https://pets.tidewisp.com:8443/any/deep/path?q=1"},
      {"https://pets.tidewisp.com:443/", true, "https://pets.tidewisp.com:443/"},
      {"http://127.0.0.1/a/%2e%2e/%2F?x=%20", true, "http://127.0.0.1/%2F?x=%20"},  // "%2e%2e" is ".."
      // Case and encoding variants of scheme and host.
      {"HTTP://127.0.0.1:18789/mcp", true, "http://127.0.0.1:18789/mcp"},
      {"hTTpS://PETS.TideWisp.COM/mcp", true, "https://pets.tidewisp.com/mcp"},
      {"https://pets%2Etidewisp%2ecom/mcp", true, "https://pets.tidewisp.com/mcp"},
      {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.\xef\xbc\x90.\xef\xbc\x90.\xef\xbc\x91/", true,
       "http://127.0.0.1/"},  // full-width digits fold to 127.0.0.1
      // The standard reads these hosts as IPv4 numbers: they are 127.0.0.1 and handed on as such.
      {"http://2130706433/", true, "http://127.0.0.1/"},
      {"http://0x7f.1:18789/mcp", true, "http://127.0.0.1:18789/mcp"},
      {"http://0X7F000001/", true, "http://127.0.0.1/"},
      {"http://127.1/", true, "http://127.0.0.1/"},
      {"http://0177.0.0.1/", true, "http://127.0.0.1/"},
      {"http://127.000.000.001/", true, "http://127.0.0.1/"},
      {"http://127.0.0.1./", true, "http://127.0.0.1/"},
      {"http://0177.0.0.01/", true, "http://127.0.0.1/"},

      // Other hosts, other loopback spellings.
      {"http://localhost:18789/mcp", false, "not \"localhost\""},
      {"http://LOCALHOST/", false, "not \"localhost\""},
      {"http://[::1]/", false, "not \"::1\""},
      {"http://[::ffff:127.0.0.1]/", false, "127.0.0.1, not \"::ffff:127.0.0.1\""},
      {"http://127.0.0.2/", false, "not \"127.0.0.2\""},
      {"http://0.0.0.0:18789/", false, "not \"0.0.0.0\""},
      {"http://0127.0.0.1/", false, "not \"87.0.0.1\""},  // a leading 0 means octal
      {"http://pets.tidewisp.com/mcp", false, "plain http reaches only the address 127.0.0.1"},
      {"https://127.0.0.1:18789/mcp", false, "https reaches only the pet service host"},
      {"https://evil.example/mcp", false, "not \"evil.example\""},
      {"https://pets.tidewisp.com./mcp", false, "not \"pets.tidewisp.com.\""},
      // User-info and fragment tricks: the host is what follows "@" and precedes "#".
      {"http://127.0.0.1@evil.example/", false, "not \"evil.example\""},
      {"http://evil.example#@127.0.0.1/", false, "not \"evil.example\""},
      {"https://pets.tidewisp.com@evil.example/mcp", false, "not \"evil.example\""},
      {"http://evil.example?@127.0.0.1/", false, "not \"evil.example\""},
      {"http://user:secret@127.0.0.1/", false, "user name or password"},
      // Look-alike hosts.
      {"http://127.0.0.1.evil.example/", false, "not \"127.0.0.1.evil.example\""},
      {"https://pets.tidewisp.com.evil.example/mcp", false, "not \"pets.tidewisp.com.evil.example\""},
      {"https://evilpets.tidewisp.com/", false, "not \"evilpets.tidewisp.com\""},
      {"https://evil.example/pets.tidewisp.com", false, "not \"evil.example\""},
      {"http://127.0.0.1%2eevil.example/", false, "not \"127.0.0.1.evil.example\""},
      // Hosts that end in a number but are no valid IPv4 address.
      {"http://127.0.0.0.1/", false, "not a valid IPv4 address"},
      {"http://256.0.0.1/", false, "not a valid IPv4 address"},
      {"http://127.0.0.256/", false, "not a valid IPv4 address"},
      {"http://4294967296/", false, "not a valid IPv4 address"},
      {"http://127..0.1/", false, "not a valid IPv4 address"},
      {"http://evil.0x7f/", false, "not a valid IPv4 address"},
      // Where GUri and the standard part ways: refused, never read two ways.
      {"http://%31%32%37.0.0.1/", false, "not a valid URL"},
      {"http:///127.0.0.1/", false, "names no host"},
      {"http:127.0.0.1", false, "names no host"},
      {"http://127.0.0.1\\@evil.example/", false, "backslash"},
      {" http://127.0.0.1/", false, "white space"},
      {"http://127.0.0.1/\n", false, "control character"},
      {"http://127.0.0.1\t/", false, "white space"},
      // Ports and other schemes.
      {"http://127.0.0.1:99999/", false, "not a valid URL"},
      {"http://127.0.0.1:-1/", false, "not a valid URL"},
      {"http://127.0.0.1:80a/", false, "not a valid URL"},
      {"ftp://127.0.0.1/", false, "scheme \"ftp\""},
      {"ws://127.0.0.1/", false, "scheme \"ws\""},
      {"file:///etc/passwd", false, "scheme \"file\""},
      {"javascript:alert(1)", false, "scheme \"javascript\""},
      {"data:text/plain,hi", false, "scheme \"data\""},
      {"tidewisp://localhost/", false, "scheme \"tidewisp\""},
      {"/mcp", false, "not a valid URL"},
      {"", false, "not a valid URL"},
  };
  check_table("http", cases, [](std::string_view url) { return check_http_scope(kService, url); });
}

TEST(UrlScope, HttpScopeReadsTheParsedParts) {
  auto r = check_http_scope(kService, "HTTP://0x7f.0.0.1:18789/mcp?a=1#x");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->scheme, "http");
  EXPECT_EQ(r->host, "127.0.0.1");
  EXPECT_EQ(r->port, 18789);
  auto none = check_http_scope(kService, "https://pets.tidewisp.com/mcp");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->port, -1);
  // The service host of the configuration is compared without regard to case.
  EXPECT_TRUE(check_http_scope("Pets.Tidewisp.com", "https://pets.tidewisp.com/").ok());
  // No service host: no HTTPS at all, loopback still.
  EXPECT_FALSE(check_http_scope("", "https://pets.tidewisp.com/").ok());
  EXPECT_TRUE(check_http_scope("", "http://127.0.0.1/").ok());
}

TEST(UrlScope, LongOrControlCharacterUrlsAreShownSafely) {
  std::string long_url = "ftp://127.0.0.1/" + std::string(5000, 'a');
  auto r = check_http_scope(kService, long_url);
  ASSERT_FALSE(r.ok());
  EXPECT_LT(r.error().message.size(), 400u);
  auto c = check_opener_scope("javascript:\x1b[2Jalert(1)");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message.find('\x1b'), std::string::npos);
  EXPECT_NE(c.error().message.find("\\x1b"), std::string::npos);
}

TEST(UrlScope, OpenerScopeTable) {
  const std::vector<Case> cases = {
      {"https://accounts.google.com/o/oauth2/auth?client_id=x&state=y", true,
       "https://accounts.google.com/o/oauth2/auth?client_id=x&state=y"},
      {"https://pets.tidewisp.com/adopt", true, "https://pets.tidewisp.com/adopt"},
      {"http://example.com", true, "http://example.com"},
      {"HTTPS://Example.com/Path#Frag", true, "https://Example.com/Path#Frag"},
      {"http://127.0.0.1:18789/", true, "http://127.0.0.1:18789/"},
      {"https://user@example.com/", true, "https://user@example.com/"},
      {"mailto:someone@example.com?subject=hi%20there", true, "mailto:someone@example.com?subject=hi%20there"},
      {"MAILTO:someone@example.com", true, "mailto:someone@example.com"},
      {"mailto:", true, "mailto:"},
      {"tel:+86-138-0000-0000", true, "tel:+86-138-0000-0000"},

      {"file:///etc/passwd", false, "scheme \"file\" is not one of mailto, tel, http, https"},
      {"javascript:alert(1)", false, "scheme \"javascript\""},
      {"data:text/html,<script>alert(1)</script>", false, "scheme \"data\""},
      {"ftp://example.com/", false, "scheme \"ftp\""},
      {"smb://server/share", false, "scheme \"smb\""},
      {"sms:+123", false, "scheme \"sms\""},
      {"about:blank", false, "scheme \"about\""},
      {"vbscript:msgbox", false, "scheme \"vbscript\""},
      {"x-scheme-handler/https", false, "not a valid URL"},
      {"tidewisp://localhost/", false, "scheme \"tidewisp\""},
      {"http:example.com", false, "names no host"},
      {"https:///path", false, "names no host"},
      {" https://example.com/", false, "white space"},
      {"https://example.com\\@evil.example/", false, "backslash"},
      {"", false, "not a valid URL"},
  };
  check_table("opener", cases, [](std::string_view url) { return check_opener_scope(url); });
}

}  // namespace
}  // namespace tw
