#include "tray.hpp"

#include "config.hpp"
#include "tidewisp_config.hpp"

namespace tw {

TrayConfig tray_config() {
  TrayConfig c;
  c.id = config::kProductName;
  c.menu = {{kTrayShowId, "显示/隐藏宠物"}, {kTrayQuitId, "退出"}};
  c.icon = std::nullopt;  // the default window icon
  c.menu_on_left_click = true;
  c.on_menu = on_tray_menu;
  c.on_click = on_tray_click;
  return c;
}

Result<void> setup_tray(Shell& app) { return app.create_tray(tray_config()); }

void on_tray_menu(Shell& app, const std::string& item_id) {
  if (item_id == kTrayQuitId) {
    app.exit(0);
  } else if (item_id == kTrayShowId) {
    Window* pet = app.window(kPetLabel);
    if (!pet) return;
    auto visible = pet->is_visible();
    if (visible.ok() && *visible)
      (void)pet->hide();
    else
      (void)pet->show();
  }
}

void on_tray_click(Shell& app, TrayClickButton button) {
  if (button != TrayClickButton::left) return;
  if (Window* pet = app.window(kPetLabel)) {
    (void)pet->show();
    (void)pet->set_focus();
  }
}

}  // namespace tw
