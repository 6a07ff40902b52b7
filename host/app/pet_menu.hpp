#pragma once
// The pet's controls, in two menus that show the same state: the pet's own (a right click on
// the pet) and the tray's. The pet's: "隐藏宠物", "回到初始位置", "大小" ("小", "标准", "大"),
// "安静模式", "开机自动启动", a separator, "退出". The tray's: "显示/隐藏宠物" first, the same
// items from "回到初始位置" on, "退出" last.
#include <string>
#include <vector>

#include "pet_prefs.hpp"
#include "runtime/runtime.hpp"

namespace tw {

inline constexpr const char* kMenuHideId = "hide";
inline constexpr const char* kMenuHomeId = "home";
inline constexpr const char* kMenuSizeId = "size";
inline constexpr const char* kMenuSmallId = "size-small";
inline constexpr const char* kMenuStandardId = "size-standard";
inline constexpr const char* kMenuLargeId = "size-large";
inline constexpr const char* kMenuQuietId = "quiet";
inline constexpr const char* kMenuAutostartId = "autostart";

// What the menus show: the size and quiet mode chosen, whether the autostart entry is there.
struct MenuState {
  PetPrefs prefs;
  bool autostart = false;
};

std::vector<MenuItem> pet_menu_items(const MenuState& state);
std::vector<MenuItem> tray_menu_items(const MenuState& state);

// Where the menus' effects reach outside the runtime: the autostart entry. Tests replace it.
struct AutostartAccess {
  std::function<bool()> enabled;
  std::function<Result<void>()> enable;
  std::function<Result<void>()> disable;
};
// The desktop's autostart entry, starting this program as it runs now.
AutostartAccess desktop_autostart();

// The menus' state and effects, registered with the runtime.
class PetControls {
 public:
  PetControls(std::shared_ptr<PetSettings> settings, AutostartAccess autostart)
      : settings_(std::move(settings)), autostart_(std::move(autostart)) {}
  PetSettings& settings() { return *settings_; }
  MenuState state() const;
  AutostartAccess& autostart() { return autostart_; }

 private:
  std::shared_ptr<PetSettings> settings_;
  AutostartAccess autostart_;
};

// A right click on the pet opens its menu there (the pet window's menu_requested event).
void offer_pet_menu(Runtime& app);
// The choice of an item of either menu ("show" and "quit" are the tray's own, handled by it).
void on_menu_choice(Runtime& app, const std::string& item_id);
// Gives the tray menu the current state (after every change, and when the entry changed on disk).
void refresh_tray_menu(Runtime& app);
// Sends every page the pet's size and quiet mode ("pet-settings"); `position`, when set, is the
// pet window's new place (logical), which the pet page keeps.
void announce_settings(Runtime& app, const Json& position = nullptr);
// The pet window at `size`, keeping the bottom centre of its place; the new place is announced.
void resize_pet(Runtime& app, PetSize size);

}  // namespace tw
