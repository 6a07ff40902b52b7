#include "permissions.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "glib_util.hpp"
#include "url_scope.hpp"

namespace tw {

namespace {

UriPtr parse_uri(std::string_view uri) {
  std::string text(uri);
  GError* error = nullptr;
  UriPtr parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error));
  g_clear_error(&error);
  return parsed;
}

bool same_text(const char* a, const char* b) { return a && b && g_ascii_strcasecmp(a, b) == 0; }

// Scheme, host and explicit port of `uri` are those of `origin`, and it carries no user info.
bool same_origin(std::string_view uri, std::string_view origin) {
  UriPtr u = parse_uri(uri), o = parse_uri(origin);
  return u && o && same_text(g_uri_get_scheme(u.get()), g_uri_get_scheme(o.get())) &&
         same_text(g_uri_get_host(u.get()), g_uri_get_host(o.get())) &&
         g_uri_get_port(u.get()) == g_uri_get_port(o.get()) && g_uri_get_userinfo(u.get()) == nullptr;
}

}  // namespace

std::string page_url(std::string_view path, std::string_view dev_origin) {
  std::string url =
      dev_origin.empty() ? std::string(kPageScheme) + "://" + std::string(kPageHost) : std::string(dev_origin);
  if (path.empty() || path.front() != '/') url += '/';
  url += path;
  return url;
}

bool is_own_page(std::string_view uri, std::string_view dev_origin) {
  if (!dev_origin.empty() && same_origin(uri, dev_origin)) return true;
  UriPtr parsed = parse_uri(uri);
  return parsed && same_text(g_uri_get_scheme(parsed.get()), std::string(kPageScheme).c_str()) &&
         same_text(g_uri_get_host(parsed.get()), std::string(kPageHost).c_str()) &&
         g_uri_get_port(parsed.get()) == -1 && g_uri_get_userinfo(parsed.get()) == nullptr;
}

Result<std::string> dev_server_origin(std::string_view url) {
  const std::string what = "development server URL \"" + std::string(url) + "\"";
  UriPtr parsed = parse_uri(url);
  if (!parsed) return fail(what + " does not parse");
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  const int port = g_uri_get_port(parsed.get());
  const std::string path = g_uri_get_path(parsed.get());
  if (!same_text(scheme, "http") && !same_text(scheme, "https"))
    return fail(what + ": the scheme must be http or https");
  if (!host || !*host) return fail(what + " names no host");
  if (port <= 0) return fail(what + " names no port");
  if (g_uri_get_userinfo(parsed.get()) || g_uri_get_query(parsed.get()) || g_uri_get_fragment(parsed.get()) ||
      !(path.empty() || path == "/"))
    return fail(what + ": only scheme, host and port are allowed");
  const bool ipv6 = std::string_view(host).find(':') != std::string_view::npos;
  return lower(scheme) + "://" + (ipv6 ? "[" : "") + lower(host) + (ipv6 ? "]" : "") + ":" + std::to_string(port);
}

namespace {

const WindowGrant* grant_of(const PermissionSet& set, std::string_view label) {
  for (const auto& w : set.windows)
    if (w.label == label) return &w;
  return nullptr;
}

const GrantedOperation* granted(const WindowGrant& window, std::string_view name) {
  for (const auto& op : window.operations)
    if (op.name == name) return &op;
  return nullptr;
}

}  // namespace

Result<void> check_grants(const PermissionSet& set, const std::vector<DeclaredOperation>& declared) {
  for (size_t i = 0; i < set.windows.size(); ++i) {
    const WindowGrant& w = set.windows[i];
    if (grant_of(set, w.label) != &w) return fail("the permission set lists window \"" + w.label + "\" twice");
    for (size_t j = 0; j < w.operations.size(); ++j) {
      const GrantedOperation& op = w.operations[j];
      const std::string what = "the permission set grants window \"" + w.label + "\" \"" + op.name + "\"";
      if (granted(w, op.name) != &op) return fail(what + " twice");
      auto row = std::find_if(declared.begin(), declared.end(), [&](const auto& d) { return d.name == op.name; });
      if (row == declared.end()) return fail(what + ", which nothing declares");
      if (row->scope != op.scope) return fail(what + " with another URL scope than the operation's own");
    }
  }
  return success();
}

Result<void> check_permission(const PermissionSet& set, const Caller& caller, const CallToCheck& call) {
  const std::string what = std::string(call.kind) + " \"" + std::string(call.name) + "\"";
  const WindowGrant* held = grant_of(set, caller.label);
  if (!held)
    return fail(ErrorCode::forbidden, "refused " + what + ": window \"" + caller.label + "\" has no permissions");
  if (!is_own_page(caller.page_uri, set.dev_origin))
    return fail(ErrorCode::forbidden, "refused " + what + ": the page is not one of the application's own");
  const bool is_granted = granted(*held, call.qualified) != nullptr;
  // The one text for a command name outside the command set.
  if (!call.declared && call.kind == "command")
    return fail(ErrorCode::unknown_operation, "unknown command \"" + std::string(call.name) + "\"");
  if (!call.declared)
    return fail(ErrorCode::unknown_operation, "refused " + what + ": not allowed by the permission set");
  if (!is_granted) return fail(ErrorCode::forbidden, "refused " + what + ": not allowed by the permission set");
  if (call.scope == UrlScope::none) return success();

  const Json* url = call.args && call.args->is_object() && call.args->contains("url") ? &(*call.args)["url"] : nullptr;
  if (!url || !url->is_string())
    return fail(ErrorCode::bad_argument, "refused " + what + ": argument \"url\" must be a text");
  auto checked = call.scope == UrlScope::http ? check_http_scope(set.https_host, url->get<std::string>())
                                              : check_opener_scope(url->get<std::string>());
  if (!checked) return fail(ErrorCode::out_of_scope, "refused " + what + ": " + checked.error().message);
  return success();
}

}  // namespace tw
