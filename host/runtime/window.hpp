#pragma once
// A window of the runtime, looked up by its label. Public calls are non-virtual and go to the
// backend's *_impl hooks (GTK backend, in-memory runtime for tests).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "geometry.hpp"
#include "json.hpp"
#include "result.hpp"
#include "tray.hpp"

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
  // The window has a menu of its own: a secondary-button press asks for it (a menu_requested
  // event) and the web engine's context menu never shows. Without, the engine's menu shows only
  // its editing items, and only in text fields.
  bool own_menu = false;
  bool all_workspaces = false;  // shown on every workspace (sticky)
  // Takes pointer input only where its page draws (with a small margin); elsewhere clicks
  // reach whatever lies beneath.
  bool input_where_drawn = false;
};

// The window events the application listens to: the user asked to close the window; the user
// asked for the window's own menu (a secondary-button press on a window with `own_menu`); the
// window manager's frame, first seen as the window showed, differs from the one assumed when the
// window was placed while hidden (a window manager that tells the frame only once it shows).
enum class WindowEventKind { close_requested, menu_requested, frame_changed };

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
// A drag's end: true when the pointer moved past the drag threshold and the window followed it,
// false when the press was released first (a click).
using DragCompletion = std::function<void(Result<bool>)>;

// More pointer motion than this, physical pixels on either axis, makes a press a drag.
inline constexpr int kDragThreshold = 2;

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
  // The inner size, logical pixels; the top-left corner stays where it is.
  Result<void> set_size(LogicalSize size) { return set_logical_size_impl(size); }
  // Opens a native menu at the pointer; `choice` gets the id of the item picked (nothing when
  // the menu is dismissed). Meant to be called while the pointer event that asked for it runs.
  Result<void> popup_menu(const std::vector<MenuItem>& items, MenuChoice choice) {
    return popup_menu_impl(items, std::move(choice));
  }
  // The window follows the pointer while button 1 stays held, once the pointer has moved past
  // kDragThreshold from where it was pressed; completes when the button is released (and the
  // window has reached its last place).
  void start_dragging(DragCompletion done) { start_dragging_impl(std::move(done)); }
  // Told when the window becomes covered for the user (another program's window is active and
  // full screen on its monitor, or the screen is locked or blanked) and when that ends.
  void on_covered(std::function<void(bool covered)> handler) { on_covered_impl(std::move(handler)); }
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
  virtual Result<void> set_logical_size_impl(LogicalSize size) = 0;
  virtual Result<void> popup_menu_impl(const std::vector<MenuItem>& items, MenuChoice choice) = 0;
  virtual void start_dragging_impl(DragCompletion done) = 0;
  virtual void on_window_event_impl(WindowEventHandler handler) = 0;
  virtual void on_covered_impl(std::function<void(bool)> handler) = 0;
  virtual void emit_impl(const std::string& event, const Json& payload) = 0;
};

}  // namespace tw
