#include "setup.hpp"

#include "panel_window.hpp"
#include "pet_window.hpp"
#include "tray.hpp"

namespace tw {

Result<void> setup(Shell& shell) {
  (void)shell.set_activation_policy(ActivationPolicy::accessory);
  keep_pet_window(shell);
  if (auto tray = setup_tray(shell); !tray) return tray;
  // Without a panel start-up goes on; the first toggle_panel creates it.
  (void)create_panel(shell);
  return success();
}

}  // namespace tw
