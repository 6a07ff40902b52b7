#include "pet_menu.hpp"

#include <cmath>

#include "autostart.hpp"
#include "config.hpp"
#include "pet_window.hpp"
#include "runtime/log.hpp"
#include "tidewisp_contract.hpp"
#include "tray.hpp"

namespace tw {
namespace {

MenuItem item(const char* id, const char* text, MenuItemKind kind, bool on = false) { return {id, text, kind, on, {}}; }
MenuItem action(const char* id, const char* text) { return item(id, text, MenuItemKind::action); }
MenuItem check(const char* id, const char* text, bool on) { return item(id, text, MenuItemKind::check, on); }
MenuItem radio(const char* id, const char* text, bool on) { return item(id, text, MenuItemKind::radio, on); }
MenuItem separator() { return item("", "", MenuItemKind::separator); }

// Everything from "回到初始位置" to "开机自动启动": both menus have them.
std::vector<MenuItem> shared_items(const MenuState& s) {
  const PetSize size = s.prefs.size;
  MenuItem sizes = item(kMenuSizeId, "大小", MenuItemKind::submenu);
  sizes.items = {radio(kMenuSmallId, "小", size == PetSize::small),
                 radio(kMenuStandardId, "标准", size == PetSize::standard),
                 radio(kMenuLargeId, "大", size == PetSize::large)};
  return {action(kMenuHomeId, "回到初始位置"), sizes, check(kMenuQuietId, "安静模式", s.prefs.quiet),
          check(kMenuAutostartId, "开机自动启动", s.autostart)};
}

std::shared_ptr<PetControls> controls_of(Runtime& app) { return app.state().get<PetControls>(); }

}  // namespace

std::vector<MenuItem> pet_menu_items(const MenuState& state) {
  std::vector<MenuItem> items{action(kMenuHideId, "隐藏宠物")};
  for (auto& item : shared_items(state)) items.push_back(std::move(item));
  items.push_back(separator());
  items.push_back(action(kTrayQuitId, "退出"));
  return items;
}

std::vector<MenuItem> tray_menu_items(const MenuState& state) {
  std::vector<MenuItem> items{action(kTrayShowId, "显示/隐藏宠物")};
  for (auto& item : shared_items(state)) items.push_back(std::move(item));
  items.push_back(separator());
  items.push_back(action(kTrayQuitId, "退出"));
  return items;
}

AutostartAccess desktop_autostart() {
  return {autostart_enabled, [] { return enable_autostart(autostart_program(running_executable())); },
          disable_autostart};
}

MenuState PetControls::state() const { return {settings_->prefs(), autostart_.enabled ? autostart_.enabled() : false}; }

void offer_pet_menu(Runtime& app) {
  Window* pet = app.window(kPetLabel);
  auto controls = controls_of(app);
  if (!pet || !controls) return;
  // Read now: the entry may have been removed by hand since the last look.
  if (auto shown = pet->popup_menu(pet_menu_items(controls->state()), on_menu_choice); !shown)
    log_warning("the pet's menu cannot be shown: " + shown.error().message);
}

void refresh_tray_menu(Runtime& app) {
  auto controls = controls_of(app);
  if (!controls) return;
  log_if_failed("updating the tray menu", app.update_tray_menu(tray_menu_items(controls->state())));
}

void announce_settings(Runtime& app, const Json& position) {
  auto controls = controls_of(app);
  if (!controls) return;
  Json payload = controls->settings().page_view();
  if (!position.is_null()) payload["position"] = position;
  app.emit_all(contract::events::pet_settings, payload);
}

void resize_pet(Runtime& app, PetSize size) {
  auto controls = controls_of(app);
  if (!controls) return;
  PetPrefs prefs = controls->settings().prefs();
  const bool changed = prefs.size != size;
  prefs.size = size;
  controls->settings().set(prefs);
  Window* pet = app.window(kPetLabel);
  if (!pet || !changed) return announce_settings(app);
  const LogicalSize next = pet_window_size(size);
  auto pos = pet->outer_position();
  auto inner = pet->inner_size();
  auto scale = pet->scale_factor();
  log_if_failed("resizing the pet", pet->set_size(next));
  if (!pos || !inner || !scale || *scale <= 0) return announce_settings(app);
  // The bottom centre of the pet's place stays where it was.
  const double s = *scale;
  const double left = pos->x / s, top = pos->y / s, width = inner->width / s, height = inner->height / s;
  const LogicalPosition place{std::round(left + (width - next.width) / 2), std::round(top + height - next.height)};
  log_if_failed("moving the resized pet to its place", pet->set_position(place));
  announce_settings(app, Json{{"x", static_cast<int>(place.x)}, {"y", static_cast<int>(place.y)}});
}

void on_menu_choice(Runtime& app, const std::string& id) {
  auto controls = controls_of(app);
  if (id == kTrayQuitId) return app.exit(0);
  if (id == kMenuHideId) return hide_pet(app);
  if (id == kMenuHomeId) {
    app.emit_all(contract::events::pet_go_home, nullptr);
    return;
  }
  if (!controls) return;
  if (id == kMenuSmallId || id == kMenuStandardId || id == kMenuLargeId) {
    resize_pet(app, id == kMenuSmallId ? PetSize::small : id == kMenuLargeId ? PetSize::large : PetSize::standard);
  } else if (id == kMenuQuietId) {
    PetPrefs prefs = controls->settings().prefs();
    prefs.quiet = !prefs.quiet;
    controls->settings().set(prefs);
    announce_settings(app);
  } else if (id == kMenuAutostartId) {
    auto& a = controls->autostart();
    const bool on = a.enabled && a.enabled();
    auto done =
        on ? (a.disable ? a.disable() : Result<void>(success())) : (a.enable ? a.enable() : Result<void>(success()));
    if (!done) log_warning("starting at login: " + done.error().message);
  } else {
    return;
  }
  refresh_tray_menu(app);
}

}  // namespace tw
