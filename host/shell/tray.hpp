#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw {

class Shell;

struct TrayMenuItem {
  std::string id;
  std::string text;
};

enum class TrayClickButton { left, right, middle };

// Straight RGBA pixels, row by row, width * height * 4 bytes.
struct TrayIcon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

struct TrayConfig {
  std::string id;  // names the icon on the session bus; required
  std::vector<TrayMenuItem> menu;
  // Empty: the application's default window icon. Without either, creating the icon fails.
  std::optional<TrayIcon> icon;
  std::function<void(Shell&, const std::string& item_id)> on_menu;
  std::function<void(Shell&, TrayClickButton)> on_click;
  // Whether the desktop has a host that shows the icon: once the backend knows, then on each
  // change. Backends that cannot tell never call it.
  std::function<void(Shell&, bool present)> on_host;
};

}  // namespace tw
