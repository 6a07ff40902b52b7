#pragma once
// A top-level GTK window holding one page view, as the runtime's Window.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <utility>

#include "cover_watch.hpp"
#include "page_view.hpp"
#include "runtime/window.hpp"

namespace tw::gtk {

class AppWindow final : public Window {
 public:
  AppWindow(const WindowConfig& config, PageViewOptions view, std::function<void(AppWindow&)> on_destroyed);
  ~AppWindow() override;

  GtkWindow* gtk_window() const { return window_; }
  PageView& page() { return *page_; }
  const WindowConfig& config() const { return config_; }
  // Accessory style: no task bar or pager entry whatever the window's own setting.
  void set_accessory(bool accessory);
  // Loads the page and shows the window as its configuration says.
  void open();

 protected:
  const std::string& label_impl() const override { return config_.label; }
  Result<PhysicalPosition> outer_position_impl() const override;
  Result<PhysicalSize> outer_size_impl() const override;
  Result<PhysicalSize> inner_size_impl() const override;
  Result<double> scale_factor_impl() const override;
  Result<bool> is_visible_impl() const override;
  Result<std::optional<Monitor>> current_monitor_impl() const override;
  Result<std::vector<Monitor>> available_monitors_impl() const override;
  std::string page_uri_impl() const override { return page_->uri(); }
  Result<void> show_impl() override;
  Result<void> hide_impl() override;
  Result<void> set_focus_impl() override;
  Result<void> set_logical_position_impl(LogicalPosition p) override;
  Result<void> set_physical_position_impl(PhysicalPosition p) override;
  Result<void> set_logical_size_impl(LogicalSize size) override;
  Result<void> popup_menu_impl(const std::vector<MenuItem>& items, MenuChoice choice) override;
  void start_dragging_impl(DragCompletion done) override;
  void on_window_event_impl(WindowEventHandler handler) override { handler_ = std::move(handler); }
  void on_covered_impl(std::function<void(bool)> handler) override;
  void emit_impl(const std::string& event, const Json& payload) override { page_->emit(event, payload); }

 private:
  struct Drag;
  struct Outline;
  // What the window manager's frame adds on each side, logical pixels.
  struct Extents {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const Extents&) const = default;
  };
  // The frame assumed when the hidden window was last moved; checked once it shows.
  std::optional<Extents> placed_with_;
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  int scale() const;
  GdkRectangle frame() const;  // logical, root coordinates
  // The frame around the window: measured while mapped, else as the window manager announced
  // it (_NET_FRAME_EXTENTS, asked for before the first show), else as last seen.
  Extents frame_extents() const;
  mutable std::optional<Extents> extents_;
  // Asks the window manager for the frame it will give this (not yet shown) window.
  void request_frame_extents();
  void send(WindowEventKind kind, bool* prevented = nullptr);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_menu_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  // The press that a drag starts from, and the pointer's motion and release during it.
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_grab_broken(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean poll_drag(gpointer self);
  void follow_pointer(double x_root, double y_root);
  void end_press();
  void finish_drag(Result<bool> result);
  struct Press {
    double x = 0, y = 0;  // root, logical
    bool valid = false;
  } press_;
  // Without compositing a see-through window shows black where it is transparent: the window
  // is then cut to what its page draws, refreshed a few times a second. A window that takes
  // input only where it draws follows its page the same way, less often.
  void follow_compositing();
  void update_outline_mode();
  void schedule_snapshots();
  static void on_composited_changed(GdkScreen*, gpointer self);
  static gboolean refresh_outline(gpointer self);
  static void on_snapshot(GObject* view, GAsyncResult* result, gpointer self);
  void apply_input_shape(GdkWindow* gdk, int sw, int sh);

  WindowConfig config_;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<PageView> page_;
  WindowEventHandler handler_;
  std::function<void(AppWindow&)> on_destroyed_;
  std::unique_ptr<Drag> drag_;
  std::unique_ptr<Outline> outline_;
  std::unique_ptr<CoverWatch> cover_;
  bool destroyed_ = false;
  Runtime* shell_ = nullptr;  // for menu choices; set by the runtime that made the window
 public:
  void set_runtime(Runtime* shell) { shell_ = shell; }
};

}  // namespace tw::gtk
