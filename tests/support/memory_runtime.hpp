#pragma once
// An in-memory runtime for unit tests of host logic: no display, every state inspectable,
// every query or operation can be made to fail.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace tw {

struct EmittedEvent {
  std::string window;  // receiving window's label
  std::string event;
  Json payload;
  bool operator==(const EmittedEvent&) const = default;
};

class MemoryRuntime;

class MemoryWindow final : public Window {
 public:
  MemoryWindow(MemoryRuntime& shell, WindowConfig config);

  WindowConfig config;
  PhysicalPosition position;
  double scale = 1.0;
  bool visible = true;
  bool focused = false;
  std::optional<Monitor> monitor;
  // What a window manager's frame adds around the page, physical pixels (part of the outer size).
  struct Frame {
    uint32_t left = 0, right = 0, top = 0, bottom = 0;
  } frame;
  // The desktop's monitors; empty means the one above, when there is one.
  std::vector<Monitor> monitors;
  std::string uri;
  // Failure switches for tests.
  bool fail_position = false, fail_size = false, fail_scale = false, fail_visible = false;
  bool fail_show = false, fail_hide = false, fail_focus = false, fail_move = false;
  // What happened to the window, in order ("show", "hide", "focus", "move x,y", "drag").
  std::vector<std::string> log;
  WindowEventHandler handler;
  // Told when the window is covered (a full-screen window, a locked screen) or no longer.
  std::function<void(bool)> covered_handler;
  // The last menu popped up, and where its choice goes.
  std::vector<MenuItem> popped_menu;
  MenuChoice menu_choice;
  DragCompletion pending_drag;

  // Simulates a window event (e.g. the title bar's close button); true when the window closes.
  bool send_event(WindowEventKind kind);
  // Completes a started drag, leaving the window at `to`; `dragged` false: the press was a click.
  void finish_drag(PhysicalPosition to, bool dragged = true);

 protected:
  const std::string& label_impl() const override { return config.label; }
  Result<PhysicalPosition> outer_position_impl() const override;
  Result<PhysicalSize> outer_size_impl() const override;
  Result<PhysicalSize> inner_size_impl() const override;
  Result<double> scale_factor_impl() const override;
  Result<bool> is_visible_impl() const override;
  Result<std::optional<Monitor>> current_monitor_impl() const override { return monitor; }
  Result<std::vector<Monitor>> available_monitors_impl() const override {
    if (!monitors.empty() || !monitor) return monitors;
    return std::vector<Monitor>{*monitor};
  }
  std::string page_uri_impl() const override { return uri; }
  Result<void> show_impl() override;
  Result<void> hide_impl() override;
  Result<void> set_focus_impl() override;
  Result<void> set_logical_position_impl(LogicalPosition p) override;
  Result<void> set_physical_position_impl(PhysicalPosition p) override;
  Result<void> set_logical_size_impl(LogicalSize size) override;
  Result<void> popup_menu_impl(const std::vector<MenuItem>& items, MenuChoice choice) override;
  void start_dragging_impl(DragCompletion done) override;
  void on_window_event_impl(WindowEventHandler h) override { handler = std::move(h); }
  void on_covered_impl(std::function<void(bool)> h) override { covered_handler = std::move(h); }
  void emit_impl(const std::string& event, const Json& payload) override;

 private:
  MemoryRuntime& shell_;
};

class MemoryRuntime final : public Runtime {
 public:
  std::map<std::string, std::unique_ptr<MemoryWindow>, std::less<>> windows_by_label;
  std::vector<EmittedEvent> events;
  std::vector<std::string> created;  // labels, in creation order
  std::optional<ActivationPolicy> policy;
  std::vector<TrayConfig> trays;
  // Each update of the tray menu, in order.
  std::vector<std::vector<MenuItem>> tray_menus;
  std::optional<int> exit_status;
  double default_scale = 1.0;
  bool fail_create = false, fail_tray = false;

  MemoryWindow* memory_window(std::string_view label);
  // Adds a window directly, as the configuration would at start-up.
  MemoryWindow& add(WindowConfig config);
  void record(EmittedEvent e) { events.push_back(std::move(e)); }

 protected:
  Window* window_impl(std::string_view label) override { return memory_window(label); }
  Result<Window*> create_window_impl(const WindowConfig& config) override;
  void emit_all_impl(const std::string& event, const Json& payload) override;
  Result<void> set_activation_policy_impl(ActivationPolicy p) override;
  Result<void> create_tray_impl(const TrayConfig& config) override;
  Result<void> update_tray_menu_impl(const std::vector<MenuItem>& menu) override;
  void exit_impl(int status) override { exit_status = status; }
};

}  // namespace tw
