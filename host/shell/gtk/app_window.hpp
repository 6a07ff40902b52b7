#pragma once
// A top-level GTK window holding one page view, as the shell's Window.
#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "page_view.hpp"
#include "shell/window.hpp"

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
  void start_dragging_impl(Completion done) override;
  void on_window_event_impl(WindowEventHandler handler) override { handler_ = std::move(handler); }
  void emit_impl(const std::string& event, const Json& payload) override { page_->emit(event, payload); }

 private:
  struct Drag;
  struct Outline;
  int scale() const;
  GdkRectangle frame() const;  // logical, root coordinates
  // What the window manager's frame adds to the window's size, as last seen while mapped.
  mutable std::pair<int, int> frame_extra_{0, 0};
  void send(WindowEventKind kind, bool* prevented = nullptr);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean poll_drag(gpointer self);
  void finish_drag(Result<void> result);
  // Without compositing a see-through window shows black where it is transparent: the window
  // is then cut to what its page draws, refreshed a few times a second.
  void follow_compositing();
  void update_outline_mode();
  static void on_composited_changed(GdkScreen*, gpointer self);
  static gboolean refresh_outline(gpointer self);
  static void on_snapshot(GObject* view, GAsyncResult* result, gpointer self);

  WindowConfig config_;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<PageView> page_;
  WindowEventHandler handler_;
  std::function<void(AppWindow&)> on_destroyed_;
  std::unique_ptr<Drag> drag_;
  std::unique_ptr<Outline> outline_;
  bool destroyed_ = false;
};

}  // namespace tw::gtk
