// The URL scopes of the HTTP facility and the URL opener: each URL admitted or refused as the
// URL standard reads it (or refused where GUri cannot read it the same way), with a clear reason.
#include "runtime/url_scope.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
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
      {"https://127.0.0.1:18789/mcp", false, "https reaches only the host \"pets.tidewisp.com\""},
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

TEST(UrlScope, HttpHostIsTheHostTheScopeCompares) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: an error, containing `reason`
    const char* reason;
  } cases[] = {
      {"https://Pets.Example.COM:8443/mcp", "pets.example.com", nullptr},
      {"http://0x7f.1:18789/mcp", "127.0.0.1", nullptr},
      {"https://[::1]:9/mcp", "::1", nullptr},
      {"mailto:pets@example.com", nullptr, "scheme \"mailto\" is neither http nor https"},
      {"https:///mcp", nullptr, "it names no host"},
      {"http://1.2.3.256/", nullptr, "is not a valid IPv4 address"},
      {"https://pets example.com/", nullptr, "white space"},
  };
  for (const auto& c : cases) {
    auto host = http_host(c.url);
    if (c.host) {
      ASSERT_TRUE(host.ok()) << c.url << ": " << host.error().message;
      EXPECT_EQ(*host, c.host) << c.url;
      // What it gives is what the scope then admits over HTTPS.
      EXPECT_TRUE(check_http_scope(*host, c.url).ok()) << c.url;
    } else {
      ASSERT_FALSE(host.ok()) << c.url;
      EXPECT_NE(host.error().message.find(c.reason), std::string::npos) << host.error().message;
    }
  }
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
      // A user name or password disguises the host or hands the browser a password.
      {"https://user@example.com/", false, "carries a user name or password"},
      {"https://user:pass@example.com/", false, "carries a user name or password"},
      {"https://example.com@127.0.0.1:18789/", false, "carries a user name or password"},
      {"http://@example.com/", false, "carries a user name or password"},
      // Mail programs attach the file a mailto: URL names.
      {"mailto:someone@example.com?attach=/etc/passwd", false, "attach a file (\"attach\")"},
      {"mailto:someone@example.com?subject=x&Attachment=~/.ssh/id_rsa", false, "attach a file (\"attachment\")"},
      {"mailto:someone@example.com?%61ttach=/etc/passwd", false, "attach a file (\"attach\")"},
      {"mailto:someone@example.com?X-Attach=file:///etc/passwd", false, "attach a file (\"x-attach\")"},
      {"mailto:?body=x&ATTACH", false, "attach a file"},
      {"mailto:someone@example.com?body=attach%20the%20report&subject=attachment", true,
       "mailto:someone@example.com?body=attach%20the%20report&subject=attachment"},
  };
  check_table("opener", cases, [](std::string_view url) { return check_opener_scope(url); });
}

// ---------------------------------------------------------------------------------------------
// Generated URLs. Each is assembled from parts whose meaning under the URL standard is known
// (the host "0x7f.1" is 127.0.0.1, "127.0.0.1.evil.example" is another host...), so the test
// knows which URLs the permission set names. The property: no URL is admitted unless it names
// what the scope allows, and what is handed on names exactly that. Refusing a URL that does name
// it (a spelling GUri reads differently) is allowed and counted.

namespace gen {

enum class Means { loopback, service, other };

struct Host {
  std::string text;
  Means means;
};

const std::vector<Host>& hosts() {
  static const std::vector<Host> list = {
      // 127.0.0.1 in every spelling the standard reads as that address.
      {"127.0.0.1", Means::loopback},
      {"127.1", Means::loopback},
      {"127.0.1", Means::loopback},
      {"2130706433", Means::loopback},
      {"0x7f000001", Means::loopback},
      {"0X7F000001", Means::loopback},
      {"0x7F.0.0.1", Means::loopback},
      {"0x7f.1", Means::loopback},
      {"0177.0.0.1", Means::loopback},
      {"0177.0.0.01", Means::loopback},
      {"017700000001", Means::loopback},
      {"127.000.000.001", Means::loopback},
      {"127.0.0.1.", Means::loopback},
      {"0x7f.0x0.0x0.0x1", Means::loopback},
      {"%31%32%37.0.0.1", Means::loopback},
      {"127%2e0.0.1", Means::loopback},
      {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1", Means::loopback},
      // The service host, case and encoding variants.
      {"pets.tidewisp.com", Means::service},
      {"PETS.TIDEWISP.COM", Means::service},
      {"Pets.TideWisp.Com", Means::service},
      {"pets%2Etidewisp%2ecom", Means::service},
      {"%70ets.tidewisp.com", Means::service},
      {"\xef\xbd\x90\xef\xbd\x85\xef\xbd\x94\xef\xbd\x93.tidewisp.com", Means::service},  // full-width "pets"
      {"pets\xe3\x80\x82tidewisp\xe3\x80\x82"
       "com",
       Means::service},  // ideographic full stops
      // Everything else: other loopback spellings, look-alikes, trailing dots, IPv6, IDNA.
      {"127.0.0.2", Means::other},
      {"127.0.0.1.1", Means::other},
      {"0127.0.0.1", Means::other},
      {"127.0.0.1.evil.example", Means::other},
      {"127.0.0.1%2eevil.example", Means::other},
      {"127.0.0.1%00", Means::other},
      {"127.0.0.1%2f", Means::other},
      {"127.0.0.1..", Means::other},
      {"localhost", Means::other},
      {"LOCALHOST", Means::other},
      {"localhost.", Means::other},
      {"localhost%00", Means::other},
      {"0.0.0.0", Means::other},
      {"0", Means::other},
      {"0x0", Means::other},
      {"4294967295", Means::other},
      {"4294967296", Means::other},
      {"2130706432", Means::other},
      {"2130706434", Means::other},
      {"0x7f000002", Means::other},
      {"127.256", Means::other},
      {"[::1]", Means::other},
      {"[0:0:0:0:0:0:0:1]", Means::other},
      {"[::ffff:127.0.0.1]", Means::other},
      {"[::ffff:7f00:1]", Means::other},
      {"[::127.0.0.1]", Means::other},
      {"[fe80::1%25lo]", Means::other},
      {"[127.0.0.1]", Means::other},
      {"[::1", Means::other},
      {"::1", Means::other},
      {"pets.tidewisp.com.", Means::other},
      {"pets.tidewisp.com..", Means::other},
      {"pets.tidewisp.com.evil.example", Means::other},
      {"evilpets.tidewisp.com", Means::other},
      {"pets-tidewisp.com", Means::other},
      {"pets.tidewisp.co", Means::other},
      {"pets.tidewisp.comm", Means::other},
      {"www.pets.tidewisp.com", Means::other},
      {"tidewisp.com", Means::other},
      {"p\xd0\xb5ts.tidewisp.com", Means::other},  // Cyrillic "e"
      {"pets.tidew\xc4\xb1sp.com", Means::other},  // dotless i
      {"xn--pets-tidewisp.com", Means::other},
      {"xn--ets-9ma.tidewisp.com", Means::other},
      {"pets.tidewisp.com%00", Means::other},
      {"pets.tidewisp.com%2f", Means::other},
      {"pets.tidewisp.com%2f.evil.example", Means::other},
      {"pets.tidewisp.com%40evil.example", Means::other},
      {"pets.tidewisp.com%3a443", Means::other},
      {"evil.example", Means::other},
      {"", Means::other},
      {"evil.example#", Means::other},
      {"evil.example?", Means::other},
      {"evil.example\\", Means::other},
  };
  return list;
}

struct Scheme {
  std::string text;
  std::string means;  // as the standard reads it
};

const std::vector<Scheme>& schemes() {
  static const std::vector<Scheme> list = {
      {"http", "http"},
      {"HTTP", "http"},
      {"hTtP", "http"},
      {"https", "https"},
      {"HTTPS", "https"},
      {"HttpS", "https"},
      {"ftp", "ftp"},
      {"ws", "ws"},
      {"wss", "wss"},
      {"file", "file"},
      {"httpx", "httpx"},
      {"htt", "htt"},
      {"http+unix", "http+unix"},
      {"javascript", "javascript"},
      {"tidewisp", "tidewisp"},
  };
  return list;
}

// Separators between scheme and authority; only "://" is read the same by GUri and the standard.
const std::vector<std::pair<std::string, bool>>& separators() {
  static const std::vector<std::pair<std::string, bool>> list = {
      {"://", true}, {":/", false}, {":", false}, {":///", false}, {":\\\\", false}, {":/\\", false}, {"://\t", false},
  };
  return list;
}

const std::vector<std::pair<std::string, bool>>& userinfos() {  // text, names a user
  static const std::vector<std::pair<std::string, bool>> list = {
      {"", false},     {"", false},        {"", false},
      {"user@", true}, {"user:pw@", true}, {"127.0.0.1@", true},
      {"@", true},     {":@", true},       {"pets.tidewisp.com@", true},
      {"%40@", true},  {"a%3ab@", true},
  };
  return list;
}

const std::vector<std::pair<std::string, bool>>& ports() {  // text, a valid port
  static const std::vector<std::pair<std::string, bool>> list = {
      {"", true},
      {"", true},
      {":", true},
      {":0", true},
      {":80", true},
      {":443", true},
      {":18789", true},
      {":65535", true},
      {":0080", true},
      {":65536", false},
      {":99999", false},
      {":-1", false},
      {":0x50", false},
      {": 80", false},
      {":80a", false},
      {":1:2", false},
      {":18789@evil.example", false},
  };
  return list;
}

const std::vector<std::string>& tails() {
  static const std::vector<std::string> list = {
      "",
      "/",
      "/mcp",
      "/a/../b",
      "/%2e%2e/%2e%2e/",
      "//evil.example/x",
      "/@evil.example",
      "?x=1",
      "?@evil.example",
      "#frag",
      "#@evil.example",
      "/\\evil.example",
      "/%00",
      "/" + std::string(9000, 'a'),
      "/\xe2\x80\xae",
      "?" + std::string(70000, 'q'),
  };
  return list;
}

}  // namespace gen

TEST(UrlScope, GeneratedUrlsAreAdmittedOnlyWhenTheyNameTheScope) {
  const char* env = g_getenv("URL_SCOPE_SEED");
  const guint32 seed = env ? static_cast<guint32>(g_ascii_strtoull(env, nullptr, 10)) : 20261216u;
  std::printf("url scope seed %u (replay with URL_SCOPE_SEED=%u)\n", seed, seed);
  GRand* rand = g_rand_new_with_seed(seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(g_rand_int_range(rand, 0, static_cast<gint32>(n))); };

  std::set<std::string> refused_spellings;
  struct Tally {
    int tried = 0, admitted = 0, named_but_refused = 0, wrongly_admitted = 0;
  } http, opener;
  auto check_http = [&](const std::string& url, bool named, const std::string& expect_host) {
    ++http.tried;
    auto r = check_http_scope(kService, url);
    if (!r.ok()) {
      http.named_but_refused += named;
      if (named) refused_spellings.insert(url.substr(0, 80));
      EXPECT_EQ(r.error().message.rfind("URL not allowed by the HTTP scope: ", 0), 0u);
      EXPECT_LT(r.error().message.size(), 600u);
      return;
    }
    ++http.admitted;
    if (!named) {
      ++http.wrongly_admitted;
      ADD_FAILURE() << "admitted <" << url.substr(0, 300) << "> as " << r->uri.substr(0, 300);
      return;
    }
    // What goes to the network names exactly the allowed host, with no user and no other port.
    GUri* handed = g_uri_parse(r->uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    ASSERT_NE(handed, nullptr) << r->uri;
    EXPECT_STREQ(g_uri_get_host(handed), expect_host.c_str()) << url;
    EXPECT_EQ(g_uri_get_userinfo(handed), nullptr) << url;
    EXPECT_EQ(std::string(g_uri_get_scheme(handed)), expect_host == "127.0.0.1" ? "http" : "https") << url;
    EXPECT_EQ(g_uri_get_port(handed), r->port) << url;
    g_uri_unref(handed);
  };

  // Every scheme with every host (the rest plain), then random combinations of all the parts.
  auto build = [&](size_t s, size_t sep, size_t u, size_t h, size_t p, size_t t) {
    const auto& host = gen::hosts()[h];
    const auto& scheme = gen::schemes()[s];
    std::string url = scheme.text + gen::separators()[sep].first + gen::userinfos()[u].first + host.text +
                      gen::ports()[p].first + gen::tails()[t];
    const bool plain =
        gen::separators()[sep].second && !gen::userinfos()[u].second && gen::ports()[p].second && !host.text.empty();
    const bool named = plain && ((scheme.means == "http" && host.means == gen::Means::loopback) ||
                                 (scheme.means == "https" && host.means == gen::Means::service));
    check_http(url, named, scheme.means == "http" ? "127.0.0.1" : kService);
  };
  for (size_t s = 0; s < gen::schemes().size(); ++s)
    for (size_t h = 0; h < gen::hosts().size(); ++h)
      for (size_t p : {size_t(0), size_t(6), size_t(9)}) build(s, 0, 0, h, p, 2);
  for (int i = 0; i < 40000; ++i)
    build(pick(gen::schemes().size()), pick(3) == 0 ? pick(gen::separators().size()) : 0,
          pick(2) == 0 ? pick(gen::userinfos().size()) : 0, pick(gen::hosts().size()), pick(gen::ports().size()),
          pick(gen::tails().size()));

  // The opener: the scheme the standard reads (case folded; leading and trailing C0 controls and
  // spaces stripped, tabs and newlines removed) must be one of the four, and an http(s) URL must
  // name a host.
  const std::vector<std::string> opener_schemes = {
      "https",
      "HTTP",
      "mailto",
      "MailTo",
      "tel",
      "TEL",
      "javascript",
      "JavaScript",
      "java\tscript",
      "java\nscript",
      " javascript",
      "\x01javascript",
      "javascript ",
      "file",
      "FILE",
      "data",
      "vbscript",
      "about",
      "blob",
      "ftp",
      "smb",
      "sms",
      "x-scheme-handler",
      "tidewisp",
      "mailto2",
      "tel2",
      "htt",
      "httpss",
      "https%3a",
      "ht%74p",
      "",
      "http+unix",
      "ms-settings",
      "steam",
      "intent",
      "chrome",
      "view-source",
  };
  const std::vector<std::string> opener_rests = {
      "://example.com/",
      "://127.0.0.1:18789/x",
      ":alert(1)",
      ":someone@example.com",
      ":+123",
      "://",
      ":///etc/passwd",
      "://user:pw@example.com/",
      ":text/html,<script>x</script>",
      "://[::1]/",
      ":",
      "://example.com\\@evil/",
      "://" + std::string(9000, 'e') + ".com/",
  };
  auto standard_scheme = [](std::string url) {
    auto strip = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!url.empty() && strip(url.front())) url.erase(url.begin());
    std::erase_if(url, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return std::string();
    std::string s = url.substr(0, colon);
    for (char& c : s) c = g_ascii_tolower(c);
    if (!g_ascii_isalpha(s[0])) return std::string();
    for (char c : s)
      if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return std::string();
    return s;
  };
  for (int i = 0; i < 10000; ++i) {
    std::string url = opener_schemes[pick(opener_schemes.size())] + opener_rests[pick(opener_rests.size())];
    ++opener.tried;
    auto r = check_opener_scope(url);
    if (!r.ok()) continue;
    ++opener.admitted;
    const std::string s = standard_scheme(url);
    const bool allowed = s == "mailto" || s == "tel" || s == "http" || s == "https";
    if (!allowed || r->scheme != s || ((s == "http" || s == "https") && r->host.empty())) {
      ++opener.wrongly_admitted;
      ADD_FAILURE() << "opener admitted <" << url.substr(0, 200) << "> as " << r->uri.substr(0, 200);
    }
  }
  g_rand_free(rand);
  std::printf("http scope: %d URLs, %d admitted, %d naming the scope refused, %d wrongly admitted\n", http.tried,
              http.admitted, http.named_but_refused, http.wrongly_admitted);
  std::printf("opener: %d URLs, %d admitted, %d wrongly admitted\n", opener.tried, opener.admitted,
              opener.wrongly_admitted);
  int shown = 0;
  for (const auto& url : refused_spellings)
    if (shown++ < 8) std::printf("  e.g. refused although it names the scope: %s\n", url.c_str());
  EXPECT_GT(http.admitted, 500) << "the generator must also make URLs that are in the scope";
  EXPECT_GT(opener.admitted, 500);
}

}  // namespace
}  // namespace tw
