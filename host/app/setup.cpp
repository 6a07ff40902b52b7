#include "setup.hpp"

#include "desktop_watch.hpp"
#include "panel_window.hpp"
#include "pet_window.hpp"
#include "runtime/log.hpp"
#include "tray.hpp"

namespace tw {

Result<void> setup(Runtime& shell) {
  log_if_failed("setting the accessory activation policy", shell.set_activation_policy(ActivationPolicy::accessory));
  keep_pet_window(shell);
  if (auto tray = setup_tray(shell); !tray) return tray;
  watch_do_not_disturb(shell);
  watch_autostart_entry(shell);
  // Without a panel start-up goes on; the first toggle_panel creates it.
  log_if_failed("creating the panel window", create_panel(shell));
  return success();
}

}  // namespace tw
