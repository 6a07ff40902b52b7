#include "config.hpp"

#include <glib.h>

#include "shell/url_scope.hpp"
#include "tidewisp_config.hpp"

namespace tw {

WindowConfig pet_window_config() {
  WindowConfig w;
  w.label = std::string(kPetLabel);
  w.page = "/";
  w.title = "";
  w.inner_size = kPetWindowSize;
  w.position = kPetWindowPosition;
  w.center = false;
  w.resizable = false;
  w.closable = true;
  w.decorations = false;
  w.transparent = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.visible = true;
  w.focus = true;
  w.focusable = true;
  return w;
}

std::string product_name() { return config::kProductName; }

std::string identifier() { return config::kIdentifier; }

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
  set.grants = {{
      {std::string(kPetLabel), std::string(kPanelLabel)},
      {"command.*", "app.*", "event.*", "window.*", "opener.*", "store.*", "http.*", "credentials.*"},
  }};
  set.https_host = https_host;
  return set;
}

Result<AppContext> make_context(const std::string& service_url) {
  auto host = service_host(service_url);
  if (!host) return host.error();
  AppContext c;
  c.product_name = config::kProductName;
  c.package_name = config::kPackageName;
  c.identifier = config::kIdentifier;
  c.version = config::kVersion;
  c.data_dir = data_dir();
  c.windows = {pet_window_config()};
  c.permissions = app_permissions(*host);
  c.page_globals = {{"serviceUrl", service_url}};
  c.dev_server_url = config::kDevServerUrl;
  c.inspector_port = static_cast<std::uint16_t>(config::kInspectorPort);
  return c;
}

}  // namespace tw
