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

PermissionSet default_permissions(std::string service_host) {
  PermissionSet set;
  set.labels = {"pet", "panel"};
  set.service_host = std::move(service_host);
  set.operations = {
      // Read-only queries about the application, and the page's readiness for events.
      {"app", "ready"},
      {"app", "name"},
      {"app", "version"},
      {"app", "identifier"},
      // Events between pages (listening happens inside the page).
      {"event", "emit"},
      // The caller's own window: queries, and the operations beyond the read-only set.
      {"window", "outer_position"},
      {"window", "outer_size"},
      {"window", "inner_size"},
      {"window", "scale_factor"},
      {"window", "is_visible"},
      {"window", "current_monitor"},
      {"window", "available_monitors"},
      {"window", "show"},
      {"window", "hide"},
      {"window", "set_focus"},
      {"window", "set_position"},
      {"window", "start_dragging"},
      // URL opener.
      {"facility", "opener.open_url", UrlScope::opener},
      {"facility", "opener.reveal_item_in_dir"},
      // Key-value store.
      {"facility", "store.load"},
      {"facility", "store.get_store"},
      {"facility", "store.get"},
      {"facility", "store.set"},
      {"facility", "store.has"},
      {"facility", "store.delete"},
      {"facility", "store.clear"},
      {"facility", "store.reset"},
      {"facility", "store.keys"},
      {"facility", "store.values"},
      {"facility", "store.entries"},
      {"facility", "store.length"},
      {"facility", "store.reload"},
      {"facility", "store.save"},
      // HTTP for pages.
      {"facility", "http.send", UrlScope::http},
      {"facility", "http.cancel"},
      // Credential store (the service token).
      {"facility", "credentials.set"},
      {"facility", "credentials.get"},
      {"facility", "credentials.delete"},
  };
  return set;
}

Result<void> check_permission(const PermissionSet& set, const Caller& caller, const Envelope& call) {
  const std::string what = call.kind + " \"" + call.name + "\"";
  if (std::find(set.labels.begin(), set.labels.end(), caller.label) == set.labels.end())
    return fail("refused " + what + ": window \"" + caller.label + "\" has no permissions");
  if (!is_own_page(caller.page_uri)) return fail("refused " + what + ": the page is not one of the application's own");
  if (call.kind == "command") return success();

  auto op = std::find_if(set.operations.begin(), set.operations.end(),
                         [&](const AllowedOperation& o) { return o.kind == call.kind && o.name == call.name; });
  if (op == set.operations.end()) return fail("refused " + what + ": not allowed by the permission set");
  if (op->scope == UrlScope::none) return success();

  auto url = call.args.find("url");
  if (url == call.args.end() || !url->is_string()) return fail("refused " + what + ": argument \"url\" must be a text");
  auto checked = op->scope == UrlScope::http ? check_http_scope(set.service_host, url->get<std::string>())
                                             : check_opener_scope(url->get<std::string>());
  if (!checked) return fail("refused " + what + ": " + checked.error().message);
  return success();
}

}  // namespace tw
