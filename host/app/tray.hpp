#pragma once
// The status-bar icon: the user's way to bring the pet back and to quit, as the application has
// no taskbar entry. It is the application's only tray icon.
#include <string>

#include "runtime/runtime.hpp"

namespace tw {

inline constexpr const char* kTrayShowId = "show";
inline constexpr const char* kTrayQuitId = "quit";

// The icon's settings: "显示/隐藏宠物", the pet's controls (pet_menu.hpp), "退出", the default
// window icon, and the handlers below.
TrayConfig tray_config(Runtime& app);

// Builds the icon with its menu and handlers; the first error stops start-up.
Result<void> setup_tray(Runtime& app);

// "show" hides a visible pet and shows a hidden one (focus unchanged); "quit" exits with status 0;
// the other items are the pet menu's (on_menu_choice). Neither handler touches the panel.
void on_tray_menu(Runtime& app, const std::string& item_id);
// Whether the desktop shows tray icons, at start and on every change: without, one line in the
// log names the launcher actions that remain.
void on_tray_host(Runtime& app, bool present);

}  // namespace tw
