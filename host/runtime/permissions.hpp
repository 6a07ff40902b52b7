#pragma once
// The permission set: which windows may call which declared operations, kept as data and
// checked in one place before any call runs.
#include <string>
#include <string_view>
#include <vector>

#include "ipc.hpp"
#include "result.hpp"
#include "url_scope.hpp"

namespace tw {

// The origin our own pages are served from (the custom URI scheme of the asset table).
inline constexpr std::string_view kPageScheme = "tidewisp";
inline constexpr std::string_view kPageHost = "localhost";
// "tidewisp://localhost/<path>", or in a development build the development server's
// "<dev_origin>/<path>".
std::string page_url(std::string_view path, std::string_view dev_origin = {});
// True when `uri` is a page of our own origin (parsed, never compared as raw text). A development
// build passes its development server's origin, whose pages are then ours too.
bool is_own_page(std::string_view uri, std::string_view dev_origin = {});
// The origin ("http://127.0.0.1:1420") of a development server URL: http or https, a host, an
// explicit port, nothing after the path "/". An error names what is wrong.
Result<std::string> dev_server_origin(std::string_view url);

// What one window's page may call: operations by their full name "<group>.<name>" ("http.send",
// "window.show", "app.ready", "event.emit", "command.toggle_panel"), each with the URL scope its
// `args.url` must lie in. There are no wildcards: what is not listed is refused.
struct GrantedOperation {
  std::string name;
  UrlScope scope = UrlScope::none;
};

struct WindowGrant {
  std::string label;
  std::vector<GrantedOperation> operations;
};

struct PermissionSet {
  std::vector<WindowGrant> windows;
  std::string https_host;  // the HTTP scope's one HTTPS host
  // Development builds only: the development server's origin, whose pages count as ours.
  // Empty in every other build, so nothing but the compiled-in pages is ever ours.
  std::string dev_origin;
};

// An operation some table declares, by its full name.
struct DeclaredOperation {
  std::string name;
  UrlScope scope = UrlScope::none;
};

// Every grant names a declared operation with the scope it declares, and no window or grant is
// listed twice; else an error naming the first entry that is not.
Result<void> check_grants(const PermissionSet& set, const std::vector<DeclaredOperation>& declared);

// What the permission check needs to know of one call.
struct CallToCheck {
  std::string_view kind;       // envelope kind, for the error text
  std::string_view name;       // envelope name, for the error text
  std::string_view qualified;  // "<group>.<name>"
  bool declared = false;       // some table declares the operation
  UrlScope scope = UrlScope::none;
  const Json* args = nullptr;
};

// Admits or refuses one call: the caller's window must be in the set, its page must be ours,
// the operation must be declared and granted to that window, and a scoped operation's `args.url` must lie in
// its scope. The error text says why.
Result<void> check_permission(const PermissionSet& set, const Caller& caller, const CallToCheck& call);

}  // namespace tw
