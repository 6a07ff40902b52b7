#include "pet_window.hpp"

#include "config.hpp"
#include "pet_menu.hpp"
#include "runtime/log.hpp"

namespace tw {
namespace {

PetPresence* presence_of(Runtime& app) {
  auto p = app.state().get<PetPresence>();
  return p.get();
}

void user_hides(Runtime& app, Window& pet) {
  if (auto* p = presence_of(app)) p->user_hidden = true;
  log_if_failed("hiding the pet", pet.hide());
}

void user_shows(Runtime& app, Window& pet) {
  if (auto* p = presence_of(app)) p->user_hidden = false;
  log_if_failed("showing the pet", pet.show());
}

}  // namespace

void keep_pet_window(Runtime& app) {
  Window* pet = app.window(kPetLabel);
  if (!pet) return;
  Runtime* shell = &app;
  pet->on_window_event([shell](Window& window, WindowEvent& event) {
    if (event.kind() == WindowEventKind::menu_requested) return offer_pet_menu(*shell);
    if (event.kind() != WindowEventKind::close_requested) return;
    event.prevent_close();
    user_hides(*shell, window);
  });
  if (!presence_of(app)) return;
  pet->on_covered([shell](bool covered) {
    auto* p = presence_of(*shell);
    Window* pet = shell->window(kPetLabel);
    if (!p || !pet) return;
    p->covered = covered;
    // Hidden, it draws nothing; back at its place once the cover is gone.
    if (covered)
      log_if_failed("hiding the pet for a full-screen window", pet->hide());
    else if (!p->user_hidden)
      log_if_failed("showing the pet again", pet->show());
  });
}

void hide_pet(Runtime& app) {
  if (Window* pet = app.window(kPetLabel)) user_hides(app, *pet);
}

void toggle_pet(Runtime& app) {
  Window* pet = app.window(kPetLabel);
  if (!pet) return;
  auto visible = pet->is_visible();
  if (visible.ok() && *visible)
    user_hides(app, *pet);
  else
    user_shows(app, *pet);
}

void show_pet(Runtime& app) {
  // Shown above everything (it is kept on top), without taking the keyboard.
  if (Window* pet = app.window(kPetLabel)) user_shows(app, *pet);
}

}  // namespace tw
