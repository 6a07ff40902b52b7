#pragma once
// What the desktop tells the pet on its own: GNOME's do-not-disturb (notification banners off),
// which keeps the pet quiet while it holds, and the autostart entry appearing or going away by
// hand, which the tray menu's check mark follows.
#include "runtime/runtime.hpp"

namespace tw {

// Reads org.gnome.desktop.notifications show-banners when that schema is installed (nothing is
// watched otherwise) and follows its changes. Lives as long as the process.
void watch_do_not_disturb(Runtime& app);
void watch_autostart_entry(Runtime& app);

}  // namespace tw
