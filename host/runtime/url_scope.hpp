#pragma once
// URL scopes of the permission set. URLs are parsed once with a real URL parser (GUri);
// the checks read the parsed scheme, host and port, never the raw text.
#include <glib.h>

#include <memory>
#include <string>
#include <string_view>

#include "result.hpp"

namespace tw {

// Which URL scope an operation's `args.url` must lie in.
enum class UrlScope { none, http, opener };

struct ScopedUrl {
  std::string scheme;            // lower case
  std::string host;              // lower case, as parsed
  int port = -1;                 // -1 when the URL names none
  std::string uri;               // the parsed URL written back out
  std::shared_ptr<GUri> parsed;  // that same URL, parsed; the HTTP facility connects to this
};

// HTTP facility: HTTPS on `https_host` (any port, path, query, fragment) and plain HTTP on
// the address 127.0.0.1 (any port, path, query, fragment). Anything else is refused with a
// reason, e.g. "URL not allowed by the HTTP scope: ...".
Result<ScopedUrl> check_http_scope(std::string_view https_host, std::string_view url);

// The host of an http or https URL as the HTTP scope compares it (lower case, an IPv4 number
// in dotted decimal), e.g. to admit a configured endpoint; an error says why there is none.
Result<std::string> http_host(std::string_view url);

// URL opener: the schemes mailto:, tel:, http:// and https://; an http(s) URL names a host and
// carries no user name or password, a mailto: URL names no attachment.
Result<ScopedUrl> check_opener_scope(std::string_view url);

}  // namespace tw
