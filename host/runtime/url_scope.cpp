// URL scopes of the HTTP facility and the URL opener.
//
// URLs are parsed once with GUri. Where GUri and the URL standard read a URL differently, the
// URL is refused unless both readings name the same host:
// - hosts that the URL standard reads as IPv4 numbers ("2130706433", "0x7f.1", "127.1",
//   "127.0.0.1.") are converted to dotted decimal here, as the standard does, and the URL handed
//   on names that address;
// - characters that parsers disagree on (white space, control characters, backslash) are refused;
// - percent-encoded IP addresses and empty hosts ("http:///127.0.0.1/") are refused, since GUri
//   does not read them as the standard does;
// - user names or passwords in an HTTP URL are refused, as fetch refuses them, and so are they in
//   a URL to open, where they disguise the host;
// - a mailto: URL that asks the mail program to attach a file is not opened.
#include "url_scope.hpp"

#include <glib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "glib_util.hpp"

namespace tw {
namespace {

// Parsing keeps the path, query and fragment encoded exactly as given.
constexpr GUriFlags kParseFlags = G_URI_FLAGS_ENCODED;

std::string shown(std::string_view url) {
  constexpr size_t kMax = 200;
  std::string out;
  for (char c : url.substr(0, kMax)) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      char buf[8];
      g_snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  if (url.size() > kMax) out += "...";
  return out;
}

// Characters that the URL standard strips or reads as a separator but GUri keeps in place.
bool has_ambiguous_characters(std::string_view url) {
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '\\') return true;
  }
  return false;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// The URL standard's IPv4 number parser: decimal, octal with a leading 0, hex with 0x.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (radix == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (radix == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > 0xffffffffULL) value = 0x100000000ULL;  // too large either way; keep it bounded
  }
  return value;
}

// True when the URL standard would read `host` as an IPv4 address ("ends in a number").
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

// The URL standard's IPv4 parser; the address in dotted decimal, or nothing when invalid.
std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  char buf[16];
  g_snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned(address >> 24), unsigned((address >> 16) & 255),
             unsigned((address >> 8) & 255), unsigned(address & 255));
  return std::string(buf);
}

struct Parsed {
  UriPtr uri;
  std::string scheme;
  std::string host;  // lower case; IPv4 numbers in dotted decimal
};

Result<Parsed> parse(std::string_view url) {
  if (has_ambiguous_characters(url)) return fail("it contains white space, a control character or a backslash");
  std::string text(url);
  GError* error = nullptr;
  UriPtr uri(g_uri_parse(text.c_str(), kParseFlags, &error));
  if (!uri) return fail("it is not a valid URL (" + take_error_text(error) + ")");
  Parsed parsed;
  parsed.scheme = lower(g_uri_get_scheme(uri.get()));
  const char* host = g_uri_get_host(uri.get());
  parsed.host = host ? lower(host) : "";
  parsed.uri = std::move(uri);
  return parsed;
}

Error refused(std::string_view scope, std::string_view url, const std::string& reason) {
  return fail("URL not allowed by the " + std::string(scope) + ": " + shown(url) + " (" + reason + ")");
}

// The host as the HTTP scope compares it: lower case, an IPv4 number in dotted decimal.
Result<std::string> comparable_host(const Parsed& parsed) {
  std::string host = parsed.host;
  if (host.empty()) return fail("it names no host");
  if (host.find(':') == std::string::npos && ends_in_number(host)) {
    auto address = parse_ipv4(host);
    if (!address) return fail("host \"" + host + "\" is not a valid IPv4 address");
    host = *address;
  }
  return host;
}

// The first header of a mailto: URL that names an attachment ("attach", "attachment", "X-Attach",
// any spelling or encoding of them), which mail programs read as a file to send along; empty when
// there is none.
Result<std::string> mailto_attachment(GUri* uri) {
  const char* query = g_uri_get_query(uri);
  if (!query) return std::string();
  for (std::string_view rest = query; !rest.empty();) {
    const size_t amp = rest.find('&');
    std::string_view field = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    std::string name(field.substr(0, field.find('=')));
    char* decoded = g_uri_unescape_string(name.c_str(), nullptr);
    if (!decoded) return fail("a header name of its query does not decode");
    std::string header = lower(decoded);
    g_free(decoded);
    if (header.find("attach") != std::string::npos) return header;
  }
  return std::string();
}

}  // namespace

Result<std::string> http_host(std::string_view url) {
  auto parsed = parse(url);
  if (!parsed) return parsed.error();
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return fail("scheme \"" + parsed->scheme + "\" is neither http nor https");
  return comparable_host(*parsed);
}

Result<ScopedUrl> check_http_scope(std::string_view https_host, std::string_view url) {
  constexpr std::string_view scope = "HTTP scope";
  auto parsed = parse(url);
  if (!parsed) return refused(scope, url, parsed.error().message);
  GUri* uri = parsed->uri.get();
  const std::string& scheme = parsed->scheme;
  if (scheme != "http" && scheme != "https")
    return refused(scope, url, "scheme \"" + scheme + "\" is neither http nor https");
  auto comparable = comparable_host(*parsed);
  if (!comparable) return refused(scope, url, comparable.error().message);
  const std::string host = *comparable;
  const std::string allowed = lower(https_host);
  if (scheme == "https") {
    if (allowed.empty() || host != allowed)
      return refused(scope, url, "https reaches only the host \"" + allowed + "\", not \"" + host + "\"");
  } else if (host != "127.0.0.1") {
    return refused(scope, url, "plain http reaches only the address 127.0.0.1, not \"" + host + "\"");
  }
  if (g_uri_get_userinfo(uri)) return refused(scope, url, "it carries a user name or password");

  const char* path = g_uri_get_path(uri);
  UriPtr canonical(g_uri_build(g_uri_get_flags(uri), scheme.c_str(), nullptr, host.c_str(), g_uri_get_port(uri),
                               (path && *path) ? path : "/", g_uri_get_query(uri), nullptr));
  char* written = g_uri_to_string(canonical.get());
  ScopedUrl out;
  out.scheme = scheme;
  out.host = host;
  out.port = g_uri_get_port(uri);
  out.uri = written;
  out.parsed = std::move(canonical);
  g_free(written);
  return out;
}

Result<ScopedUrl> check_opener_scope(std::string_view url) {
  constexpr std::string_view scope = "URL opener";
  auto parsed = parse(url);
  if (!parsed) return refused(scope, url, parsed.error().message);
  GUri* uri = parsed->uri.get();
  const std::string& scheme = parsed->scheme;
  if (scheme == "http" || scheme == "https") {
    // "http://*": the authority must be there and name a host.
    if (parsed->host.empty()) return refused(scope, url, "it names no host");
    // "https://example.com@127.0.0.1/" shows one host and opens another; "user:pass@" hands the
    // browser a password from whoever named the URL.
    if (g_uri_get_userinfo(uri)) return refused(scope, url, "it carries a user name or password");
  } else if (scheme == "mailto") {
    auto attachment = mailto_attachment(uri);
    if (!attachment) return refused(scope, url, attachment.error().message);
    if (!attachment->empty())
      return refused(scope, url, "it asks the mail program to attach a file (\"" + shown(*attachment) + "\")");
  } else if (scheme != "tel") {
    return refused(scope, url, "scheme \"" + scheme + "\" is not one of mailto, tel, http, https");
  }
  char* written = g_uri_to_string(uri);
  ScopedUrl out;
  out.scheme = scheme;
  out.host = parsed->host;
  out.port = g_uri_get_port(uri);
  out.uri = written;
  g_free(written);
  out.parsed = std::move(parsed->uri);
  return out;
}

}  // namespace tw
