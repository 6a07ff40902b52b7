#pragma once
// A window of the shell, looked up by its label. Public calls are non-virtual and go to the
// backend's *_impl hooks (GTK backend, in-memory shell for tests).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "geometry.hpp"
#include "json.hpp"
#include "result.hpp"

namespace tw {

struct WindowConfig {
  std::string label;
  std::string page = "/";  // path inside the asset table
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalPosition> position;  // ignored when `center` is set
  bool center = false;
  bool resizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
};

// The one window event the application listens to: the user asked to close the window.
enum class WindowEventKind { close_requested };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // The window stays open.
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  WindowEventKind kind_;
  bool prevented_ = false;
};

class Window;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
using Completion = std::function<void(Result<void>)>;

class Window {
 public:
  virtual ~Window() = default;

  const std::string& label() const { return label_impl(); }

  // Queries. Positions and sizes are physical pixels.
  Result<PhysicalPosition> outer_position() const { return outer_position_impl(); }
  Result<PhysicalSize> outer_size() const { return outer_size_impl(); }
  Result<PhysicalSize> inner_size() const { return inner_size_impl(); }
  Result<double> scale_factor() const { return scale_factor_impl(); }
  Result<bool> is_visible() const { return is_visible_impl(); }
  Result<std::optional<Monitor>> current_monitor() const { return current_monitor_impl(); }
  // Every monitor of the window's display.
  Result<std::vector<Monitor>> available_monitors() const { return available_monitors_impl(); }
  // The URI of the page currently loaded in the window's web view.
  std::string page_uri() const { return page_uri_impl(); }

  // Operations.
  Result<void> show() { return show_impl(); }
  Result<void> hide() { return hide_impl(); }
  Result<void> set_focus() { return set_focus_impl(); }
  Result<void> set_position(LogicalPosition p) { return set_logical_position_impl(p); }
  Result<void> set_position(PhysicalPosition p) { return set_physical_position_impl(p); }
  // Completes once the user released the button and the window stopped moving.
  void start_dragging(Completion done) { start_dragging_impl(std::move(done)); }
  // Window events go to the handler; a close request can be prevented.
  void on_window_event(WindowEventHandler handler) { on_window_event_impl(std::move(handler)); }
  // Delivers a host event to this window's page (queued until the page is ready).
  void emit(const std::string& event, const Json& payload) { emit_impl(event, payload); }

 protected:
  virtual const std::string& label_impl() const = 0;
  virtual Result<PhysicalPosition> outer_position_impl() const = 0;
  virtual Result<PhysicalSize> outer_size_impl() const = 0;
  virtual Result<PhysicalSize> inner_size_impl() const = 0;
  virtual Result<double> scale_factor_impl() const = 0;
  virtual Result<bool> is_visible_impl() const = 0;
  virtual Result<std::optional<Monitor>> current_monitor_impl() const = 0;
  virtual Result<std::vector<Monitor>> available_monitors_impl() const = 0;
  virtual std::string page_uri_impl() const = 0;
  virtual Result<void> show_impl() = 0;
  virtual Result<void> hide_impl() = 0;
  virtual Result<void> set_focus_impl() = 0;
  virtual Result<void> set_logical_position_impl(LogicalPosition p) = 0;
  virtual Result<void> set_physical_position_impl(PhysicalPosition p) = 0;
  virtual void start_dragging_impl(Completion done) = 0;
  virtual void on_window_event_impl(WindowEventHandler handler) = 0;
  virtual void emit_impl(const std::string& event, const Json& payload) = 0;
};

}  // namespace tw
