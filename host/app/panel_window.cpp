#include "panel_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "runtime/log.hpp"

namespace tw {
namespace {

int64_t scaled(double logical, double scale) { return static_cast<int64_t>(std::trunc(logical * scale)); }

int32_t clamp_i32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void emit_panel_show(Runtime& app, const std::string& payload) { app.emit_all(kPanelShowEvent, Json(payload)); }

}  // namespace

void replace_by_frame(Runtime& app, Window& panel) {
  // Only a panel still where the last toggle put it: one the user moved, or one shown in place,
  // stays where it is.
  auto pending = app.state().get<PanelPending>();
  auto placed = pending ? pending->peek() : std::nullopt;
  auto where = panel.outer_position();
  if (!placed || placed->empty() || !where || position_payload(*where) != *placed) return;
  auto again = compute_panel_position(app);
  if (!again || *again == *where) return;
  if (panel.set_position(*again)) pending->set(position_payload(again));
}

WindowConfig panel_window_config() {
  WindowConfig c;
  c.label = std::string(kPanelLabel);
  c.page = "/";
  c.title = "tidewisp";
  c.inner_size = {kPanelWidth, kPanelHeight};
  c.center = true;
  c.resizable = false;
  c.decorations = true;
  // Hidden until the user asks for it: shown at start it would take the keyboard for a moment.
  c.visible = false;
  return c;
}

Result<Window*> create_panel(Runtime& app) {
  auto created = app.create_window(panel_window_config());
  if (!created) return created.error();
  Runtime* shell = &app;
  (*created)->on_window_event([shell](Window& panel, WindowEvent& event) {
    if (event.kind() == WindowEventKind::frame_changed) return replace_by_frame(*shell, panel);
    if (event.kind() != WindowEventKind::close_requested) return;  // losing focus keeps it open
    event.prevent_close();
    if (Window* p = shell->window(kPanelLabel)) log_if_failed("hiding the panel instead of closing it", p->hide());
  });
  return created;
}

std::optional<PhysicalPosition> compute_panel_position(Runtime& app) {
  Window* pet = app.window(kPetLabel);
  if (!pet) return std::nullopt;
  auto pos = pet->outer_position();
  auto size = pet->outer_size();
  if (!pos || !size) return std::nullopt;
  double s = pet->scale_factor().value_or(1.0);
  if (!std::isfinite(s) || s <= 0) s = 1.0;

  const int64_t gap = scaled(kPanelGap, s);
  // The panel is placed by its outer frame, title bar included: the window manager puts the
  // frame's top-left corner where the panel is moved to. An existing panel tells its frame
  // (known before it first shows); without one, its page alone counts.
  int64_t width = 2 * scaled(kPanelWidth / 2, s);
  int64_t height = scaled(kPanelHeight, s);
  if (Window* panel = app.window(kPanelLabel))
    if (auto outer = panel->outer_size()) {
      width = std::max<int64_t>(width, outer->width);
      height = std::max<int64_t>(height, outer->height);
    }
  const int64_t x0 = pos->x, y0 = pos->y;
  const int64_t w = size->width, h = size->height;

  const int64_t x = x0 + w / 2 - width / 2;
  const int64_t above = y0 - gap - height;

  auto monitor = pet->current_monitor();
  if (!monitor.ok() || !*monitor) return PhysicalPosition{clamp_i32(x), clamp_i32(above < 0 ? y0 + h + gap : above)};
  // Within what panels and docks leave free of the pet's monitor.
  const auto area = (*monitor)->usable();
  const int64_t top = area.position.y, bottom = top + area.size.height;
  const int64_t left = area.position.x, right = left + area.size.width;
  const bool fits_above = above >= top;
  const int64_t y = fits_above ? above : y0 + h + gap;

  // No room above and none below either (a pet near the bottom of a short screen): below, the
  // panel would open off the screen, so it goes beside the pet, kept on the pet's monitor.
  if (!fits_above && y + height > bottom && bottom - top >= height) {
    const int64_t side_y = std::clamp<int64_t>(y0 + h - height, top, bottom - height);
    if (x0 + w + gap + width <= right) return PhysicalPosition{clamp_i32(x0 + w + gap), clamp_i32(side_y)};
    if (x0 - gap - width >= left) return PhysicalPosition{clamp_i32(x0 - gap - width), clamp_i32(side_y)};
  }
  // Centred over a pet near a side edge, the panel would reach past it (or onto the next
  // monitor): it slides along to stay whole on the pet's monitor.
  const int64_t kept_x = right - left >= width ? std::clamp<int64_t>(x, left, right - width) : left;
  return PhysicalPosition{clamp_i32(kept_x), clamp_i32(y)};
}

std::string position_payload(const std::optional<PhysicalPosition>& position) {
  if (!position) return "";
  return std::to_string(position->x) + "," + std::to_string(position->y);
}

void toggle_panel(Runtime& app, PanelPending& pending) {
  Window* panel = app.window(kPanelLabel);
  if (!panel) {
    // Stored before the window exists, so the new page's panel_ready always finds it.
    pending.set(position_payload(compute_panel_position(app)));
    log_if_failed("toggle_panel: creating the panel window", create_panel(app));
    return;
  }
  auto visible = panel->is_visible();
  if (visible.ok() && *visible) {
    log_if_failed("toggle_panel: hiding the panel", panel->hide());
    return;
  }
  auto payload = position_payload(compute_panel_position(app));
  emit_panel_show(app, payload);
  // Kept after the event: a page that reloads asks again with panel_ready and shows once more.
  pending.set(std::move(payload));
}

void panel_ready(Runtime& app, PanelPending& pending) {
  auto payload = pending.take();
  if (payload && app.window(kPanelLabel)) emit_panel_show(app, *payload);
}

}  // namespace tw
