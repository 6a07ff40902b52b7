#include "config.hpp"

#include <glib.h>

#include "tidewisp_config.hpp"

namespace tw {

WindowConfig pet_window_config() {
  WindowConfig w;
  w.label = "pet";
  w.page = "/";
  w.title = "";
  w.inner_size = {160, 200};
  w.position = LogicalPosition{100, 100};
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
  return c;
}

}  // namespace tw
