#pragma once
#include <functional>
#include <string>
#include <vector>

namespace tw {

class Shell;

struct TrayMenuItem {
  std::string id;
  std::string text;
};

enum class TrayClickButton { left, right, middle };

struct TrayConfig {
  std::string id;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(Shell&, const std::string& item_id)> on_menu;
  std::function<void(Shell&, TrayClickButton)> on_click;
};

}  // namespace tw
