#include "memory_runtime.hpp"

#include <cmath>

namespace tw {

MemoryWindow::MemoryWindow(MemoryRuntime& shell, WindowConfig cfg) : config(std::move(cfg)), shell_(shell) {
  scale = shell.default_scale;
  visible = config.visible;
  uri = "tidewisp://localhost" + config.page;
  if (config.position && !config.center) {
    position = {static_cast<int32_t>(std::lround(config.position->x * scale)),
                static_cast<int32_t>(std::lround(config.position->y * scale))};
  }
}

bool MemoryWindow::send_event(WindowEventKind kind) {
  WindowEvent ev(kind);
  if (handler) handler(*this, ev);
  return kind == WindowEventKind::close_requested && !ev.close_prevented();
}

void MemoryWindow::finish_drag(PhysicalPosition to, bool dragged) {
  position = to;
  if (auto done = std::move(pending_drag)) {
    pending_drag = nullptr;
    done(dragged);
  }
}

Result<PhysicalPosition> MemoryWindow::outer_position_impl() const {
  if (fail_position) return fail("window position unavailable");
  return position;
}

Result<PhysicalSize> MemoryWindow::outer_size_impl() const {
  if (fail_size) return fail("window size unavailable");
  auto inner = inner_size_impl();
  return PhysicalSize{inner->width + frame.left + frame.right, inner->height + frame.top + frame.bottom};
}

Result<PhysicalSize> MemoryWindow::inner_size_impl() const {
  if (fail_size) return fail("window size unavailable");
  return PhysicalSize{static_cast<uint32_t>(std::lround(config.inner_size.width * scale)),
                      static_cast<uint32_t>(std::lround(config.inner_size.height * scale))};
}

Result<double> MemoryWindow::scale_factor_impl() const {
  if (fail_scale) return fail("scale factor unavailable");
  return scale;
}

Result<bool> MemoryWindow::is_visible_impl() const {
  if (fail_visible) return fail("visibility unavailable");
  return visible;
}

Result<void> MemoryWindow::show_impl() {
  if (fail_show) return fail("show failed");
  visible = true;
  log.push_back("show");
  return success();
}

Result<void> MemoryWindow::hide_impl() {
  if (fail_hide) return fail("hide failed");
  visible = false;
  focused = false;
  log.push_back("hide");
  return success();
}

Result<void> MemoryWindow::set_focus_impl() {
  if (fail_focus) return fail("focus failed");
  focused = true;
  log.push_back("focus");
  return success();
}

Result<void> MemoryWindow::set_logical_position_impl(LogicalPosition p) {
  return set_physical_position_impl(
      {static_cast<int32_t>(std::lround(p.x * scale)), static_cast<int32_t>(std::lround(p.y * scale))});
}

Result<void> MemoryWindow::set_physical_position_impl(PhysicalPosition p) {
  if (fail_move) return fail("move failed");
  position = p;
  log.push_back("move " + std::to_string(p.x) + "," + std::to_string(p.y));
  return success();
}

Result<void> MemoryWindow::set_logical_size_impl(LogicalSize size) {
  if (fail_size) return fail("resize failed");
  config.inner_size = size;
  log.push_back("size " + std::to_string(std::lround(size.width)) + "x" + std::to_string(std::lround(size.height)));
  return success();
}

Result<void> MemoryWindow::popup_menu_impl(const std::vector<MenuItem>& items, MenuChoice choice) {
  popped_menu = items;
  menu_choice = std::move(choice);
  log.push_back("menu");
  return success();
}
void MemoryWindow::start_dragging_impl(DragCompletion done) {
  log.push_back("drag");
  pending_drag = std::move(done);
}

void MemoryWindow::emit_impl(const std::string& event, const Json& payload) {
  shell_.record({config.label, event, payload});
}

MemoryWindow* MemoryRuntime::memory_window(std::string_view label) {
  auto it = windows_by_label.find(label);
  return it == windows_by_label.end() ? nullptr : it->second.get();
}

MemoryWindow& MemoryRuntime::add(WindowConfig config) {
  auto label = config.label;
  auto w = std::make_unique<MemoryWindow>(*this, std::move(config));
  auto& ref = *w;
  windows_by_label[label] = std::move(w);
  created.push_back(label);
  return ref;
}

Result<Window*> MemoryRuntime::create_window_impl(const WindowConfig& config) {
  if (fail_create) return fail("window creation failed");
  if (memory_window(config.label)) return fail("a window labelled \"" + config.label + "\" already exists");
  return static_cast<Window*>(&add(config));
}

void MemoryRuntime::emit_all_impl(const std::string& event, const Json& payload) {
  for (auto& [label, w] : windows_by_label) record({label, event, payload});
}

Result<void> MemoryRuntime::set_activation_policy_impl(ActivationPolicy p) {
  policy = p;
  return success();
}

Result<void> MemoryRuntime::create_tray_impl(const TrayConfig& config) {
  if (fail_tray) return fail("status icon unavailable");
  trays.push_back(config);
  return success();
}

Result<void> MemoryRuntime::update_tray_menu_impl(const std::vector<MenuItem>& menu) {
  if (trays.empty()) return fail("no status icon");
  trays.back().menu = menu;
  tray_menus.push_back(menu);
  return success();
}

}  // namespace tw
