#include "panel_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tw {
namespace {

int64_t scaled(double logical, double scale) { return static_cast<int64_t>(std::trunc(logical * scale)); }

int32_t clamp_i32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void emit_panel_show(Shell& app, const std::string& payload) { app.emit_all(kPanelShowEvent, Json(payload)); }

}  // namespace

WindowConfig panel_window_config() {
  WindowConfig c;
  c.label = std::string(kPanelLabel);
  c.page = "/";
  c.title = "tidewisp";
  c.inner_size = {kPanelWidth, kPanelHeight};
  c.center = true;
  c.resizable = false;
  c.decorations = true;
  c.visible = true;
  return c;
}

Result<Window*> create_panel(Shell& app) {
  auto created = app.create_window(panel_window_config());
  if (!created) return created.error();
  Shell* shell = &app;
  (*created)->on_window_event([shell](Window&, WindowEvent& event) {
    if (event.kind() != WindowEventKind::close_requested) return;  // losing focus keeps it open
    event.prevent_close();
    if (Window* panel = shell->window(kPanelLabel)) (void)panel->hide();
  });
  return created;
}

std::optional<PhysicalPosition> compute_panel_position(Shell& app) {
  Window* pet = app.window(kPetLabel);
  if (!pet) return std::nullopt;
  auto pos = pet->outer_position();
  auto size = pet->outer_size();
  if (!pos || !size) return std::nullopt;
  double s = pet->scale_factor().value_or(1.0);
  if (!std::isfinite(s) || s <= 0) s = 1.0;

  const int64_t gap = scaled(kPanelGap, s);
  const int64_t half = scaled(kPanelWidth / 2, s);
  const int64_t height = scaled(kPanelHeight, s);
  const int64_t x0 = pos->x, y0 = pos->y;
  const int64_t w = size->width, h = size->height;

  const int64_t x = x0 + w / 2 - half;
  const int64_t above = y0 - gap - height;
  const int64_t y = above < 0 ? y0 + h + gap : above;

  auto monitor = pet->current_monitor();
  if (!monitor.ok() || !*monitor) return PhysicalPosition{clamp_i32(x), clamp_i32(y)};
  const auto& m = **monitor;
  const int64_t top = m.position.y, bottom = top + m.size.height;
  const int64_t left = m.position.x, right = left + m.size.width;
  // The panel's frame may be wider than its page; an existing panel tells.
  int64_t width = 2 * half;
  if (Window* panel = app.window(kPanelLabel))
    if (auto outer = panel->outer_size()) width = std::max<int64_t>(width, outer->width);

  // No room above and none below either (a pet near the bottom of a short screen): below, the
  // panel would open off the screen, so it goes beside the pet, kept on the pet's monitor.
  if (above < 0 && y + height > bottom && bottom - top >= height) {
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

void toggle_panel(Shell& app, PanelPending& pending) {
  Window* panel = app.window(kPanelLabel);
  if (!panel) {
    // Stored before the window exists, so the new page's panel_ready always finds it.
    pending.set(position_payload(compute_panel_position(app)));
    (void)create_panel(app);
    return;
  }
  auto visible = panel->is_visible();
  if (visible.ok() && *visible) {
    (void)panel->hide();
    return;
  }
  auto payload = position_payload(compute_panel_position(app));
  emit_panel_show(app, payload);
  // Kept after the event: a page that reloads asks again with panel_ready and shows once more.
  pending.set(std::move(payload));
}

void panel_ready(Shell& app, PanelPending& pending) {
  auto payload = pending.take();
  if (payload && app.window(kPanelLabel)) emit_panel_show(app, *payload);
}

}  // namespace tw
