#pragma once
#include <functional>
#include <string>
#include <vector>

namespace tw {

class Runtime;

// One entry of a native menu (the tray's, a window's own). A radio item is checked or not like a
// check item; the items of one group stand next to each other in the same menu.
enum class MenuItemKind { action, check, radio, separator, submenu };

struct MenuItem {
  std::string id;
  std::string text;
  MenuItemKind kind = MenuItemKind::action;
  bool checked = false;
  std::vector<MenuItem> items;  // a submenu's entries
};
using TrayMenuItem = MenuItem;
// Called with the id of the chosen item.
using MenuChoice = std::function<void(Runtime&, const std::string& item_id)>;

struct TrayConfig {
  std::string id;  // names the icon on the session bus; required
  std::vector<TrayMenuItem> menu;
  // Its image is the application's default window icon; without one, creating the icon fails.
  std::function<void(Runtime&, const std::string& item_id)> on_menu;
  // Whether the desktop has a host that shows the icon: once the backend knows, then on each
  // change. Backends that cannot tell never call it.
  std::function<void(Runtime&, bool present)> on_host;
};

}  // namespace tw
