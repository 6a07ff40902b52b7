#pragma once
// The status-bar icon: the user's way to bring the pet back and to quit, as the application has
// no taskbar entry. It is the application's only tray icon.
#include <string>

#include "shell/shell.hpp"

namespace tw {

inline constexpr const char* kTrayShowId = "show";
inline constexpr const char* kTrayQuitId = "quit";

// The icon's settings: items "显示/隐藏宠物" and "退出" in that order, the default window icon,
// and the two handlers below.
TrayConfig tray_config();

// Builds the icon with its menu and handlers; the first error stops start-up.
Result<void> setup_tray(Shell& app);

// "show" hides a visible pet and shows a hidden one (focus unchanged); "quit" exits with status 0.
// Other ids are ignored. Neither handler touches the panel.
void on_tray_menu(Shell& app, const std::string& item_id);
// A left click (press or release) shows and focuses the pet; other events do nothing.
void on_tray_click(Shell& app, TrayClickButton button);
// Whether the desktop shows tray icons, at start and on every change: without, one line in the
// log names the launcher actions that remain.
void on_tray_host(Shell& app, bool present);

}  // namespace tw
