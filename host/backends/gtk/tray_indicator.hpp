#pragma once
// The status-bar icon on Linux: a StatusNotifierItem through libayatana-appindicator, whose menu
// is exported on the session bus (com.canonical.dbusmenu) under
// /org/ayatana/NotificationItem/<id>/Menu, <id> being the icon's id with every character other
// than a letter or digit replaced by "_".
//
// Status-notifier hosts open the menu on a click and send no click events: everything the icon
// offers is in its menu.
#include <string>
#include <vector>

#include "runtime/result.hpp"
#include "runtime/tray.hpp"

namespace tw {
class Runtime;
}

namespace tw::gtk {

// Must run on the GTK main thread after gtk_init. The icon lives until the process ends.
// Its image is GTK's default window icon (gtk_window_set_default_icon);
// with neither, nothing is created and an error is given. Menu items call config.on_menu with
// their id on the main loop. The image is kept under $XDG_RUNTIME_DIR/<application_id>/.
Result<void> create_indicator(Runtime& shell, const TrayConfig& config, const std::string& application_id);
// Replaces the icon's menu with these entries; the handler stays.
Result<void> update_indicator_menu(const std::vector<MenuItem>& items);

}  // namespace tw::gtk
