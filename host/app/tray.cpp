#include "tray.hpp"

#include "command_line.hpp"
#include "config.hpp"
#include "pet_window.hpp"
#include "shell/log.hpp"
#include "tidewisp_config.hpp"

namespace tw {

TrayConfig tray_config() {
  TrayConfig c;
  c.id = config::kProductName;
  c.menu = {{kTrayShowId, "显示/隐藏宠物"}, {kTrayQuitId, "退出"}};
  c.icon = std::nullopt;  // the default window icon
  c.on_menu = on_tray_menu;
  c.on_click = on_tray_click;
  c.on_host = on_tray_host;
  return c;
}

Result<void> setup_tray(Shell& app) { return app.create_tray(tray_config()); }

void on_tray_menu(Shell& app, const std::string& item_id) {
  if (item_id == kTrayQuitId) {
    app.exit(0);
  } else if (item_id == kTrayShowId) {
    toggle_pet(app);
  }
}

void on_tray_click(Shell& app, TrayClickButton button) {
  if (button != TrayClickButton::left) return;
  show_pet(app);
}

void on_tray_host(Shell&, bool present) {
  if (!present) log_message(no_tray_host_message());
  else log_message("a tray (status-notifier host) is present: the pet's tray icon is shown");
}

}  // namespace tw
