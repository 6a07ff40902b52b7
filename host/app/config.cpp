#include "config.hpp"

#include <glib.h>

#include <algorithm>

#include "runtime/url_scope.hpp"
#include "tidewisp_config.hpp"

namespace tw {

WindowConfig pet_window_config(PetWindowStart start) {
  WindowConfig w;
  w.label = std::string(kPetLabel);
  w.page = "/";
  w.title = "";
  w.inner_size = start.size;
  w.position = kPetWindowPosition;
  w.center = false;
  w.resizable = false;
  w.closable = true;
  w.decorations = false;
  w.transparent = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.visible = true;
  // The pet never takes the keyboard: not when it appears, not on a press.
  w.focus = false;
  w.focusable = false;
  w.all_workspaces = true;
  // Clicks beside the creature reach what lies beneath the window.
  w.input_where_drawn = true;
  // Its own menu on a right click, never the engine's.
  w.own_menu = true;
  return w;
}

std::string product_name() { return config::kProductName; }

std::string identifier() { return config::kIdentifier; }

// handle_launch compares this path as text to tell copies apart, so its spelling matters.
std::filesystem::path data_dir() { return std::filesystem::path(g_get_user_data_dir()) / config::kIdentifier; }

std::string user_agent() { return std::string(config::kProductName) + "/" + config::kVersion; }

std::string service_url(const std::string& test_service_url) {
  return test_service_url.empty() ? std::string(config::kServiceUrl) : test_service_url;
}

Result<std::string> service_host(const std::string& service_url) {
  auto host = http_host(service_url);
  if (!host) return fail("the pet service URL \"" + service_url + "\" cannot be used: " + host.error().message);
  return host;
}

PermissionSet app_permissions(const std::string& https_host) {
  PermissionSet set;
  for (const auto& g : contract::kGrants) {
    auto window =
        std::find_if(set.windows.begin(), set.windows.end(), [&](const auto& w) { return w.label == g.label; });
    if (window == set.windows.end())
      window = set.windows.insert(set.windows.end(), WindowGrant{std::string(g.label), {}});
    window->operations.push_back({std::string(g.operation), g.scope});
  }
  set.https_host = https_host;
  return set;
}

Result<AppContext> make_context(const std::string& service_url, PetWindowStart pet) {
  auto host = service_host(service_url);
  if (!host) return host.error();
  AppContext c;
  c.product_name = config::kProductName;
  c.package_name = config::kPackageName;
  c.identifier = config::kIdentifier;
  c.version = config::kVersion;
  c.data_dir = data_dir();
  c.windows = {pet_window_config(pet)};
  c.permissions = app_permissions(*host);
  c.page_globals = {{"serviceUrl", service_url}};
  c.dev_server_url = config::kDevServerUrl;
  c.inspector_port = static_cast<std::uint16_t>(config::kInspectorPort);
  return c;
}

}  // namespace tw
