#include "tray.hpp"

#include "command_line.hpp"
#include "config.hpp"
#include "pet_menu.hpp"
#include "pet_window.hpp"
#include "runtime/log.hpp"
#include "tidewisp_config.hpp"

namespace tw {

TrayConfig tray_config(Runtime& app) {
  TrayConfig c;
  c.id = config::kProductName;
  auto controls = app.state().get<PetControls>();
  c.menu = tray_menu_items(controls ? controls->state() : MenuState{});
  c.on_menu = on_tray_menu;
  c.on_host = on_tray_host;
  return c;
}

Result<void> setup_tray(Runtime& app) { return app.create_tray(tray_config(app)); }

void on_tray_menu(Runtime& app, const std::string& item_id) {
  if (item_id == kTrayQuitId) {
    app.exit(0);
  } else if (item_id == kTrayShowId) {
    toggle_pet(app);
  } else {
    on_menu_choice(app, item_id);
  }
}

void on_tray_host(Runtime&, bool present) {
  if (!present)
    log_message(no_tray_host_message());
  else
    log_message("a tray (status-notifier host) is present: the pet's tray icon is shown");
}

}  // namespace tw
