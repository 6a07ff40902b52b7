#include "permissions.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "url_scope.hpp"

namespace tw {

std::string page_url(std::string_view path) {
  std::string url = std::string(kPageScheme) + "://" + std::string(kPageHost);
  if (path.empty() || path.front() != '/') url += '/';
  url += path;
  return url;
}

bool is_own_page(std::string_view uri) {
  std::string text(uri);
  GError* error = nullptr;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error),
                                                       &g_uri_unref);
  if (!parsed) {
    g_clear_error(&error);
    return false;
  }
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  return scheme && host && g_ascii_strcasecmp(scheme, std::string(kPageScheme).c_str()) == 0 &&
         g_ascii_strcasecmp(host, std::string(kPageHost).c_str()) == 0 && g_uri_get_port(parsed.get()) == -1 &&
         g_uri_get_userinfo(parsed.get()) == nullptr;
}

namespace {

bool grants(const std::string& pattern, std::string_view qualified) {
  // Only the star is dropped: "http.*" compares "http." with the start of "http.send". Keeping the
  // dot stops it from matching "httpx.send".
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0)
    return qualified.substr(0, pattern.size() - 1) == std::string_view(pattern).substr(0, pattern.size() - 1);
  return pattern == qualified;
}

}  // namespace

Result<void> check_permission(const PermissionSet& set, const Caller& caller, const CallToCheck& call) {
  const std::string what = std::string(call.kind) + " \"" + std::string(call.name) + "\"";
  const Grant* held = nullptr;
  for (const auto& g : set.grants)
    if (std::find(g.labels.begin(), g.labels.end(), caller.label) != g.labels.end()) held = &g;
  if (!held) return fail(ErrorCode::forbidden, "refused " + what + ": window \"" + caller.label + "\" has no permissions");
  if (!is_own_page(caller.page_uri))
    return fail(ErrorCode::forbidden, "refused " + what + ": the page is not one of the application's own");

  bool granted = false;
  for (const auto& g : set.grants) {
    if (std::find(g.labels.begin(), g.labels.end(), caller.label) == g.labels.end()) continue;
    for (const auto& pattern : g.operations) granted = granted || grants(pattern, call.qualified);
  }
  // The one text for a command name outside the command set.
  if (!call.declared && call.kind == "command")
    return fail(ErrorCode::unknown_operation, "unknown command \"" + std::string(call.name) + "\"");
  if (!call.declared) return fail(ErrorCode::unknown_operation, "refused " + what + ": not allowed by the permission set");
  if (!granted) return fail(ErrorCode::forbidden, "refused " + what + ": not allowed by the permission set");
  if (call.scope == UrlScope::none) return success();

  const Json* url = call.args && call.args->is_object() && call.args->contains("url") ? &(*call.args)["url"] : nullptr;
  if (!url || !url->is_string()) return fail(ErrorCode::bad_argument, "refused " + what + ": argument \"url\" must be a text");
  auto checked = call.scope == UrlScope::http ? check_http_scope(set.service_host, url->get<std::string>())
                                              : check_opener_scope(url->get<std::string>());
  if (!checked) return fail(ErrorCode::out_of_scope, "refused " + what + ": " + checked.error().message);
  return success();
}

}  // namespace tw
