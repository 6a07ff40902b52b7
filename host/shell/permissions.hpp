#pragma once
// The permission set: which pages may ask what of the shell, kept as data and checked in one
// place before any call runs.
#include <string>
#include <string_view>
#include <vector>

#include "ipc.hpp"
#include "result.hpp"

namespace tw {

// The origin our own pages are served from (the custom URI scheme of the asset table).
inline constexpr std::string_view kPageScheme = "tidewisp";
inline constexpr std::string_view kPageHost = "localhost";
// "tidewisp://localhost/<path>"
std::string page_url(std::string_view path);
// True when `uri` is a page of our own origin (parsed, never compared as raw text).
bool is_own_page(std::string_view uri);

// Which URL scope an operation's `args.url` must lie in.
enum class UrlScope { none, http, opener };

struct AllowedOperation {
  std::string_view kind;       // envelope kind: "facility", "window", "event", "app"
  std::string_view name;       // envelope name, e.g. "http.send", "set_position"
  UrlScope scope = UrlScope::none;
};

struct PermissionSet {
  std::vector<std::string_view> labels;           // windows that get these rights
  std::vector<AllowedOperation> operations;       // everything else is refused
  std::string service_host;                       // HTTPS host of the HTTP scope
};

// The application's one permission set, for the windows "pet" and "panel".
PermissionSet default_permissions(std::string service_host);

// Admits or refuses one call. Host commands ("command") are outside the operation table but
// still only for our own pages in the permitted windows. The error text says why.
Result<void> check_permission(const PermissionSet& set, const Caller& caller, const Envelope& call);

}  // namespace tw
