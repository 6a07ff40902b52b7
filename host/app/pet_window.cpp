/*
 * Looks the pet window up by its label on every call and does nothing when the shell has none.
 */
#include "pet_window.hpp"

#include "config.hpp"

namespace tw {

void keep_pet_window(Shell& app) {
  Window* pet = app.window(kPetLabel);
  if (!pet) return;
  pet->on_window_event([](Window& window, WindowEvent& event) {
    if (event.kind() != WindowEventKind::close_requested) return;
    // Without this the close would go ahead; toggle_pet and show_pet need the window to stay.
    event.prevent_close();
    (void)window.hide();
  });
}

void toggle_pet(Shell& app) {
  Window* pet = app.window(kPetLabel);
  if (!pet) return;
  auto visible = pet->is_visible();
  if (visible.ok() && *visible)
    (void)pet->hide();
  else
    (void)pet->show();
}

void show_pet(Shell& app) {
  if (Window* pet = app.window(kPetLabel)) {
    (void)pet->show();
    (void)pet->set_focus();
  }
}

}  // namespace tw
