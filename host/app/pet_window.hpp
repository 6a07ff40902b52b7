#pragma once
// The pet window as the user keeps it: never closed while the program runs, only hidden, and
// brought back by the tray or by starting the program again.
#include "runtime/runtime.hpp"

namespace tw {

// Why the pet is out of sight: the user hid it (the menus, a close request), or it stepped
// aside for a full-screen window or a locked screen. It shows only when neither holds; a pet
// the user hid stays hidden when the full-screen window goes.
struct PetPresence {
  bool user_hidden = false;
  bool covered = false;
};

// A close request on the pet window (Alt+F4, the window menu, the window manager) hides it; a
// right click on it opens its own menu; it steps aside while it is covered.
void keep_pet_window(Runtime& app);
// The user hides the pet (the menus' "隐藏宠物").
void hide_pet(Runtime& app);
// Hides a visible pet, shows a hidden one (also when visibility is unknown); focus unchanged.
void toggle_pet(Runtime& app);
// Shows the pet and gives it the keyboard focus, raising it.
void show_pet(Runtime& app);

}  // namespace tw
