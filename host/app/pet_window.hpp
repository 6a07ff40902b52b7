#pragma once
// The pet window as the user keeps it: never closed while the program runs, only hidden, and
// brought back by the tray or by starting the program again.
#include "shell/shell.hpp"

namespace tw {

// A close request on the pet window (Alt+F4, the window menu, the window manager) hides it.
void keep_pet_window(Shell& app);
// Hides a visible pet, shows a hidden one (also when visibility is unknown); focus unchanged.
void toggle_pet(Shell& app);
// Shows the pet and gives it the keyboard focus, raising it.
void show_pet(Shell& app);

}  // namespace tw
