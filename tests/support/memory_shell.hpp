#pragma once
// An in-memory shell for unit tests of host logic: no display, every state inspectable,
// every query or operation can be made to fail.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace tw {

struct EmittedEvent {
  std::string window;  // receiving window's label
  std::string event;
  Json payload;
  bool operator==(const EmittedEvent&) const = default;
};

class MemoryShell;

class MemoryWindow final : public Window {
 public:
  MemoryWindow(MemoryShell& shell, WindowConfig config);

  WindowConfig config;
  PhysicalPosition position;
  double scale = 1.0;
  bool visible = true;
  bool focused = false;
  std::optional<Monitor> monitor;
  // The desktop's monitors; empty means the one above, when there is one.
  std::vector<Monitor> monitors;
  std::string uri;
  // Failure switches for tests.
  bool fail_position = false, fail_size = false, fail_scale = false, fail_visible = false;
  bool fail_show = false, fail_hide = false, fail_focus = false, fail_move = false;
  // What happened to the window, in order ("show", "hide", "focus", "move x,y", "drag").
  std::vector<std::string> log;
  WindowEventHandler handler;
  Completion pending_drag;

  // Simulates a window event (e.g. the title bar's close button); true when the window closes.
  bool send_event(WindowEventKind kind);
  // Completes a started drag, leaving the window at `to`.
  void finish_drag(PhysicalPosition to);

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
  void start_dragging_impl(Completion done) override;
  void on_window_event_impl(WindowEventHandler h) override { handler = std::move(h); }
  void emit_impl(const std::string& event, const Json& payload) override;

 private:
  MemoryShell& shell_;
};

class MemoryShell final : public Shell {
 public:
  std::map<std::string, std::unique_ptr<MemoryWindow>, std::less<>> windows_by_label;
  std::vector<EmittedEvent> events;
  std::vector<std::string> created;  // labels, in creation order
  std::optional<ActivationPolicy> policy;
  std::vector<TrayConfig> trays;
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
  void exit_impl(int status) override { exit_status = status; }
};

}  // namespace tw
