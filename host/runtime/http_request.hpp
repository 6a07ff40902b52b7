#pragma once
// What a page's "http.send" asks for, read and checked before anything touches the network, and
// fetch's rules for a request that follows a redirect. No libsoup here.
#include <string>
#include <utility>
#include <vector>

#include "glib_util.hpp"
#include "json.hpp"
#include "result.hpp"

namespace tw {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpSend {
  std::string id;
  std::string method;   // the six usual methods in upper case, any other token as given
  std::string url;      // not yet checked against the scope
  HttpHeaders headers;  // without those the connection manages
  BytesPtr body;        // null: no body
};

// Refuses with "http.send: ..." (bad_argument) what no request may carry.
Result<HttpSend> read_http_send(const Json& args);

inline bool is_redirect_status(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// fetch's rules for the next hop: 301/302 turn POST into GET and 303 turns everything but
// GET/HEAD into GET, dropping the body and its headers. (A hop is only ever followed within the
// request's own origin, so the credentials stay.)
void apply_redirect_rules(unsigned status, std::string& method, BytesPtr& body, HttpHeaders& headers);

}  // namespace tw
