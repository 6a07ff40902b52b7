#include "config.hpp"

#include <glib.h>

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
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.decorations = false;
  w.transparent = true;
  w.shadow = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.visible = true;
  w.focus = true;
  w.focusable = true;
  w.accept_first_mouse = true;
  w.drag_drop = true;
  return w;
}

std::filesystem::path data_dir() { return std::filesystem::path(g_get_user_data_dir()) / config::kIdentifier; }

std::string user_agent() { return std::string(config::kProductName) + "/" + config::kVersion; }

PermissionSet app_permissions() {
  PermissionSet set;
  set.grants = {{
      {std::string(kPetLabel), std::string(kPanelLabel)},
      {"command.*", "app.*", "event.*", "window.*", "opener.*", "store.*", "http.*", "credentials.*"},
  }};
  set.service_host = config::kServiceHost;
  return set;
}

AppConfig app_config() {
  AppConfig c;
  c.product_name = config::kProductName;
  c.package_name = config::kPackageName;
  c.identifier = config::kIdentifier;
  c.version = config::kVersion;
  c.description = config::kDescription;
  c.service_url = config::kServiceUrl;
  c.service_host = config::kServiceHost;
  c.data_dir = data_dir();
  c.windows = {pet_window_config()};
  c.permissions = app_permissions();
  c.dev_server_url = config::kDevServerUrl;
  c.inspector_port = static_cast<std::uint16_t>(config::kInspectorPort);
  return c;
}

}  // namespace tw
