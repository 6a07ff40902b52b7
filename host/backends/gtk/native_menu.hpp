#pragma once
// Native GTK menus built from the runtime's menu entries: the tray's and a window's own.
#include <gtk/gtk.h>

#include <vector>

#include "runtime/tray.hpp"

namespace tw::gtk {

// A floating-free GtkMenu (one reference owned by the caller) whose items call `choice` with
// their id on the main loop. A radio item reports only when it becomes the chosen one; a check
// item reports every activation (the caller flips its own state and rebuilds the menu).
GtkWidget* build_menu(Runtime& shell, const std::vector<MenuItem>& items, MenuChoice choice);

}  // namespace tw::gtk
