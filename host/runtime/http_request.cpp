#include "http_request.hpp"

#include <algorithm>
#include <cstring>

namespace tw {
namespace {

constexpr size_t kMaxIdLength = 200;

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!g_ascii_isalnum(c) && !std::strchr("!#$%&'*+-.^_`|~", c)) return false;
  return true;
}

bool is_header_value(std::string_view text) {
  return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// Headers the connection itself manages; like fetch, values a page gives for them are ignored.
bool managed_header(const std::string& lower_name) {
  static const char* const kNames[] = {
      "connection", "content-length",    "expect",  "host",           "keep-alive", "te",
      "trailer",    "transfer-encoding", "upgrade", "accept-encoding"};
  for (const char* n : kNames)
    if (lower_name == n) return true;
  return lower_name.rfind("proxy-", 0) == 0;
}

}  // namespace

Result<HttpSend> read_http_send(const Json& args) {
  auto refuse = [](const std::string& why) { return fail(ErrorCode::bad_argument, "http.send: " + why); };
  auto text_arg = [&](const char* name) -> const std::string* {
    auto it = args.find(name);
    return it != args.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };

  HttpSend out;
  const std::string* id = text_arg("id");
  if (!id || id->empty() || id->size() > kMaxIdLength)
    return refuse("argument \"id\" must be a text of 1 to 200 characters");
  out.id = *id;
  const std::string* method_arg = text_arg("method");
  if (!method_arg || !is_token(*method_arg)) return refuse("argument \"method\" must be an HTTP method name");
  out.method = *method_arg;
  std::string upper = out.method;
  for (char& c : upper) c = g_ascii_toupper(c);
  for (const char* m : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"})
    if (upper == m) out.method = upper;
  if (upper == "CONNECT" || upper == "TRACE" || upper == "TRACK") return refuse("method " + upper + " is not allowed");
  const std::string* url = text_arg("url");
  if (!url) return refuse("argument \"url\" must be a text");
  out.url = *url;

  auto headers = args.find("headers");
  if (headers != args.end() && !headers->is_null()) {
    auto add = [&](const Json& name, const Json& value) -> bool {
      if (!name.is_string() || !value.is_string()) return false;
      const auto& n = name.get_ref<const std::string&>();
      const auto& v = value.get_ref<const std::string&>();
      if (!is_token(n) || !is_header_value(v)) return false;
      if (!managed_header(lower(n))) out.headers.emplace_back(n, v);
      return true;
    };
    if (headers->is_object()) {
      for (auto& [name, value] : headers->items())
        if (!add(name, value)) return refuse("header \"" + std::string(name.substr(0, 64)) + "\" is not valid");
    } else if (headers->is_array()) {
      for (auto& pair : *headers)
        if (!pair.is_array() || pair.size() != 2 || !add(pair[0], pair[1]))
          return refuse("argument \"headers\" holds an entry that is not a valid [name, value] pair");
    } else {
      return refuse("argument \"headers\" must be an object or a list of [name, value] pairs");
    }
  }
  auto body = args.find("body");
  if (body != args.end() && !body->is_null()) {
    if (!body->is_string()) return refuse("argument \"body\" must be base64 text or null");
    auto bytes = decode_base64(body->get_ref<const std::string&>());
    if (!bytes) return refuse("argument \"body\" is not valid base64");
    out.body = *bytes;
  }
  if (out.body && (out.method == "GET" || out.method == "HEAD"))
    return refuse("a " + out.method + " request cannot have a body");
  return out;
}

void apply_redirect_rules(unsigned status, std::string& method, BytesPtr& body, HttpHeaders& headers) {
  if (((status == 301 || status == 302) && method == "POST") ||
      (status == 303 && method != "GET" && method != "HEAD")) {
    method = "GET";
    body.reset();
    std::erase_if(headers, [](const auto& h) {
      std::string n = lower(h.first);
      return n == "content-type" || n == "content-encoding" || n == "content-language" || n == "content-location";
    });
  }
}

}  // namespace tw
