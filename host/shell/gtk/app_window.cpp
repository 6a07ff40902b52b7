#include "app_window.hpp"

#include <cmath>

#include "shell/log.hpp"
#include "shell/permissions.hpp"
#include "shell/silhouette.hpp"

namespace tw::gtk {

namespace {
constexpr guint kDragPollMs = 30;
// How often the outline of an uncomposited see-through window follows its page.
constexpr guint kOutlineRefreshMs = 250;

// Null when the display has no default seat or the seat has no pointer, so callers must check.
GdkDevice* pointer_device(GtkWidget* widget) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}
}  // namespace

// Exists only for transparent windows; the destructor therefore tests for it first.
struct AppWindow::Outline {
  GdkScreen* screen = nullptr;
  // The handler sits on the screen, which outlives the window, so it has to be disconnected by
  // hand.
  gulong composited_handler = 0;
  guint timer = 0;
  GCancellable* pending = nullptr;  // the snapshot in flight
  bool active = false;              // cutting the window to its page
  // Kept in snapshot pixels to compare with the next snapshot; empty stands for a window cut to
  // nothing or not cut at all.
  std::vector<MaskRect> applied;
};

// One running drag: `released` splits the wait for the button from the wait for the window to
// rest, and `last` is the frame seen at the previous poll.
struct AppWindow::Drag {
  Completion done;
  guint timer = 0;
  bool released = false;
  GdkRectangle last{0, 0, 0, 0};
};

AppWindow::AppWindow(const WindowConfig& config, PageViewOptions view, std::function<void(AppWindow&)> on_destroyed)
    : config_(config), on_destroyed_(std::move(on_destroyed)) {
  // The window's own setting replaces whatever the passed options said, so page and window agree
  // on transparency.
  view.transparent = config.transparent;
  page_ = std::make_unique<PageView>(std::move(view));

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // Our own reference keeps `window_` a valid pointer after GTK destroys the widget; the
  // destructor gives it back.
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, config.title.c_str());
  // WM_WINDOW_ROLE carries the label, so tools and tests can tell our windows apart.
  gtk_window_set_role(window_, config.label.c_str());
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_keep_above(window_, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
  gtk_window_set_accept_focus(window_, config.focusable);
  gtk_window_set_focus_on_map(window_, config.focus);
  gtk_window_set_deletable(window_, config.closable);

  // The visual has to be chosen before the window is realized. Without an RGBA visual the default
  // one stays. App-paintable keeps GTK from drawing its own background.
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  }

  int w = static_cast<int>(std::lround(config.inner_size.width));
  int h = static_cast<int>(std::lround(config.inner_size.height));
  // A non-resizable window takes the web view's natural size: ask for the inner size.
  gtk_widget_set_size_request(page_->widget(), w, h);
  gtk_window_set_default_size(window_, w, h);
  gtk_container_add(GTK_CONTAINER(window_), page_->widget());
  gtk_widget_show(page_->widget());

  // Centering wins over a configured position; with neither, the placement is left to the window
  // manager.
  if (config.center) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  } else if (config.position) {
    gtk_window_move(window_, static_cast<int>(std::lround(config.position->x)),
                    static_cast<int>(std::lround(config.position->y)));
  }

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  if (config.transparent) follow_compositing();
}

AppWindow::~AppWindow() {
  if (drag_ && drag_->timer) g_source_remove(drag_->timer);
  if (outline_) {
    if (outline_->timer) g_source_remove(outline_->timer);
    if (outline_->pending) {
      g_cancellable_cancel(outline_->pending);
      g_clear_object(&outline_->pending);
    }
    if (outline_->composited_handler) g_signal_handler_disconnect(outline_->screen, outline_->composited_handler);
  }
  // Must come before the destroy below, or on_destroy would run and call the owner back from
  // inside the destructor.
  g_signal_handlers_disconnect_by_data(window_, this);
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

void AppWindow::open() {
  page_->load(page_url(config_.page, page_->dev_origin()));
  if (!config_.visible) return;
  if (config_.focus) gtk_window_present(window_);
  else gtk_widget_show(GTK_WIDGET(window_));
}

// Turning the accessory style off falls back to the configured task bar setting, so a window set
// to skip the task bar keeps doing so.
void AppWindow::set_accessory(bool accessory) {
  gtk_window_set_skip_taskbar_hint(window_, accessory || config_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, accessory);
}

int AppWindow::scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

GdkRectangle AppWindow::frame() const {
  GdkRectangle r{0, 0, 0, 0};
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    gdk_window_get_frame_extents(gdk, &r);
    // Example: a window of 800x600 with extents of 810x640 stores {10, 40}, and while hidden it is
    // still reported as 810x640. Negative differences count as 0.
    frame_extra_ = {std::max(0, r.width - width), std::max(0, r.height - height)};
  } else {
    // A hidden window has no frame to measure: the one it had when last shown counts.
    gtk_window_get_position(window_, &r.x, &r.y);
    r.width = width + frame_extra_.first;
    r.height = height + frame_extra_.second;
  }
  return r;
}

// At scale 2 a frame at logical (100, 50) is reported as (200, 100).
Result<PhysicalPosition> AppWindow::outer_position_impl() const {
  auto r = frame();
  return PhysicalPosition{r.x * scale(), r.y * scale()};
}

Result<PhysicalSize> AppWindow::outer_size_impl() const {
  auto r = frame();
  return PhysicalSize{static_cast<uint32_t>(r.width * scale()), static_cast<uint32_t>(r.height * scale())};
}

Result<PhysicalSize> AppWindow::inner_size_impl() const {
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  return PhysicalSize{static_cast<uint32_t>(w * scale()), static_cast<uint32_t>(h * scale())};
}

Result<double> AppWindow::scale_factor_impl() const { return static_cast<double>(scale()); }

Result<bool> AppWindow::is_visible_impl() const { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_))); }

namespace {

// GDK gives the geometry in logical pixels: 1280x720 at scale 2 becomes 2560x1440. The name stays
// empty when GDK knows no model.
Monitor monitor_info(GdkMonitor* monitor) {
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
  Monitor m;
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  m.position = {g.x * s, g.y * s};
  m.size = {static_cast<uint32_t>(g.width * s), static_cast<uint32_t>(g.height * s)};
  m.scale_factor = s;
  m.primary = gdk_monitor_is_primary(monitor);
  return m;
}

}  // namespace

Result<std::vector<Monitor>> AppWindow::available_monitors_impl() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  std::vector<Monitor> all;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) all.push_back(monitor_info(m));
  }
  return all;
}

Result<std::optional<Monitor>> AppWindow::current_monitor_impl() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* monitor = nullptr;
  if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  } else {
    auto r = frame();
    // A hidden window has no place on screen to ask about, so the centre of its remembered frame
    // decides: x 100 and width 810 look at 505.
    monitor = gdk_display_get_monitor_at_point(display, r.x + r.width / 2, r.y + r.height / 2);
  }
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_info(monitor));
}

Result<void> AppWindow::show_impl() {
  gtk_widget_show(GTK_WIDGET(window_));
  return success();
}

Result<void> AppWindow::hide_impl() {
  (void)frame();  // measures the frame while there still is one
  gtk_widget_hide(GTK_WIDGET(window_));
  return success();
}

Result<void> AppWindow::set_focus_impl() {
  if (!config_.focusable) return fail("window \"" + config_.label + "\" cannot take focus");
  gtk_window_present_with_time(window_, gtk_get_current_event_time());
  return success();
}

Result<void> AppWindow::set_logical_position_impl(LogicalPosition p) {
  // X11 carries window positions as 16-bit numbers: farther places would wrap around (and
  // rounding a double outside int's range is undefined).
  constexpr double kMaxPhysical = 32767;
  // The limit is physical but `p` is logical: at scale 2 it is 16383.5.
  const double limit = kMaxPhysical / scale();
  // Written as a negated "within" test so that NaN, which fails every comparison, is refused too.
  if (!(std::fabs(p.x) <= limit && std::fabs(p.y) <= limit))
    return fail("set_position: the position lies outside what the display can address (at most " +
                std::to_string(static_cast<int>(kMaxPhysical)) + " physical pixels from its origin)");
  const int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
  gtk_window_move(window_, x, y);
  // A window hidden after it was shown once is mapped again where GTK last had it; moving
  // its X window too makes the next show appear at the new place.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk && !gtk_widget_get_mapped(GTK_WIDGET(window_))) gdk_window_move(gdk, x, y);
  return success();
}

// The result is rounded to whole logical pixels: at scale 2, x 101 becomes 50.5 and then 51, which
// is physical 102.
Result<void> AppWindow::set_physical_position_impl(PhysicalPosition p) {
  double s = scale();
  return set_logical_position_impl({p.x / s, p.y / s});
}

void AppWindow::start_dragging_impl(Completion done) {
  // The earlier caller gets its answer before the new drag is set up, as `drag_` holds only one
  // completion.
  if (drag_) finish_drag(fail("superseded by a new drag"));
  GdkDevice* pointer = pointer_device(GTK_WIDGET(window_));
  if (!pointer) return done(fail("no pointer to drag with"));
  // A press already released (a quick click, a busy page) is over: a window manager asked to
  // move now would wait for a release that never comes and swallow the next click instead.
  GdkModifierType mask{};
  gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return done(success());
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
  drag_ = std::make_unique<Drag>();
  drag_->done = std::move(done);
  drag_->last = frame();
  // Configure events are no reliable end signal: watch the button, then wait for the
  // window to settle.
  drag_->timer = g_timeout_add(kDragPollMs, poll_drag, this);
}

// Works in two phases: while the button is down it only records the frame; once it is up, the drag
// ends at the first poll that finds the position unchanged. Positions 100, 120 (released), 120 end
// at the third poll.
gboolean AppWindow::poll_drag(gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  if (!self->drag_) return G_SOURCE_REMOVE;
  auto& drag = *self->drag_;
  GdkRectangle now = self->frame();
  if (!drag.released) {
    // The mask stays zero if the pointer has vanished, which counts as a release, so the drag
    // can't wait forever.
    GdkModifierType mask{};
    if (GdkDevice* pointer = pointer_device(GTK_WIDGET(self->window_)))
      gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &mask);
    if (mask & GDK_BUTTON1_MASK) {
      drag.last = now;
      return G_SOURCE_CONTINUE;
    }
    drag.released = true;
    drag.last = now;
    return G_SOURCE_CONTINUE;
  }
  if (now.x != drag.last.x || now.y != drag.last.y) {
    drag.last = now;
    return G_SOURCE_CONTINUE;
  }
  // Returning G_SOURCE_REMOVE already removes this source; clearing the id keeps finish_drag from
  // removing it a second time.
  drag.timer = 0;
  self->finish_drag(success());
  return G_SOURCE_REMOVE;
}

void AppWindow::finish_drag(Result<void> result) {
  // `drag_` is emptied before the completion runs, so the completion may start another drag, and a
  // second call finds nothing to finish.
  auto drag = std::move(drag_);
  if (!drag) return;
  if (drag->timer) g_source_remove(drag->timer);
  if (drag->done) drag->done(std::move(result));
}

void AppWindow::follow_compositing() {
  outline_ = std::make_unique<Outline>();
  outline_->screen = gtk_widget_get_screen(GTK_WIDGET(window_));
  outline_->composited_handler =
      g_signal_connect(outline_->screen, "composited-changed", G_CALLBACK(on_composited_changed), this);
  // The first update below may run before the window has a GdkWindow to shape; realizing it
  // creates one, and the mode is then applied again.
  g_signal_connect_swapped(window_, "realize", G_CALLBACK(+[](AppWindow* self) { self->update_outline_mode(); }), this);
  update_outline_mode();
}

void AppWindow::on_composited_changed(GdkScreen*, gpointer data) { static_cast<AppWindow*>(data)->update_outline_mode(); }

// Runs at construction, on realize and on compositing changes, so it must bear repetition: the log
// speaks only when the mode flips, and a running timer isn't started twice.
void AppWindow::update_outline_mode() {
  auto& o = *outline_;
  const bool active = !gdk_screen_is_composited(o.screen);
  if (active && !o.active)
    log_message("the screen is not composited (no compositing manager runs): see-through windows would show "
                "black, so the window \"" + config_.label + "\" is cut to the outline of what it shows");
  else if (!active && o.active)
    log_message("the screen is composited again: the window \"" + config_.label + "\" is see-through");
  o.active = active;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!active) {
    if (o.timer) g_source_remove(o.timer);
    o.timer = 0;
    // Forgetting the old outline makes a later return to cutting start from the empty shape again.
    // The null region below lifts the cut entirely.
    o.applied.clear();
    if (gdk) gdk_window_shape_combine_region(gdk, nullptr, 0, 0);
    return;
  }
  if (gdk && o.applied.empty()) {
    // Until the page has drawn, nothing of the window shows.
    cairo_region_t* none = cairo_region_create();
    gdk_window_shape_combine_region(gdk, none, 0, 0);
    cairo_region_destroy(none);
  }
  if (!o.timer) o.timer = g_timeout_add(kOutlineRefreshMs, refresh_outline, this);
}

gboolean AppWindow::refresh_outline(gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  auto& o = *self->outline_;
  // One snapshot at a time, and none of a window nobody sees.
  if (o.pending || !gtk_widget_get_mapped(GTK_WIDGET(self->window_))) return G_SOURCE_CONTINUE;
  // Serves both as the "in flight" mark that holds back the next snapshot and as the handle the
  // destructor cancels.
  o.pending = g_cancellable_new();
  webkit_web_view_get_snapshot(self->page_->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, o.pending, on_snapshot, self);
  return G_SOURCE_CONTINUE;
}

void AppWindow::on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!surface) {
    // A cancelled snapshot belongs to a window that is gone.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    // `data` may point to a deleted window here, so it isn't touched before this return.
    if (cancelled) return;
    // Another failure only clears the mark, and the next timer tick tries again.
    g_clear_object(&static_cast<AppWindow*>(data)->outline_->pending);
    return;
  }
  auto* self = static_cast<AppWindow*>(data);
  auto& o = *self->outline_;
  g_clear_object(&o.pending);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(self->window_));
  // Compositing may have returned while the snapshot was under way; cutting now would undo the
  // lifted shape. The format check ensures 32-bit pixels with alpha.
  if (o.active && gdk && cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
    // Cairo requires a flush before the pixel memory is read directly.
    cairo_surface_flush(surface);
    const int sw = cairo_image_surface_get_width(surface), sh = cairo_image_surface_get_height(surface);
    auto rects = silhouette(cairo_image_surface_get_data(surface), sw, sh, cairo_image_surface_get_stride(surface));
    if (rects != o.applied) {
      // The snapshot may be in device pixels; the shape is in the window's own (logical) ones.
      const int ww = std::max(1, gdk_window_get_width(gdk)), wh = std::max(1, gdk_window_get_height(gdk));
      cairo_region_t* region = cairo_region_create();
      for (const auto& r : rects) {
        // Left and top edges round down, right and bottom edges round up, so partly covered pixels
        // stay visible. With a 400-pixel snapshot of a 200-pixel window, x 3 and width 4 give x 1
        // and a right edge of 3.5, raised to 4: width 3.
        cairo_rectangle_int_t cr{r.x * ww / sw, r.y * wh / sh, 0, 0};
        cr.width = (r.x + r.width) * ww / sw + ((r.x + r.width) * ww % sw ? 1 : 0) - cr.x;
        cr.height = (r.y + r.height) * wh / sh + ((r.y + r.height) * wh % sh ? 1 : 0) - cr.y;
        cairo_region_union_rectangle(region, &cr);
      }
      gdk_window_shape_combine_region(gdk, region, 0, 0);
      cairo_region_destroy(region);
      o.applied = std::move(rects);
    }
  }
  cairo_surface_destroy(surface);
}

void AppWindow::send(WindowEventKind kind, bool* prevented) {
  WindowEvent event(kind);
  if (handler_) handler_(*this, event);
  if (prevented) *prevented = event.close_prevented();
}

// TRUE stops GTK's default answer to a close request, which is to destroy the window; FALSE lets
// it proceed, and on_destroy follows.
gboolean AppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  bool prevented = false;
  self->send(WindowEventKind::close_requested, &prevented);
  return prevented ? TRUE : FALSE;
}

void AppWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  // Tells the destructor that the widget is already gone. A running drag is answered next, and the
  // owner hears of the closing last.
  self->destroyed_ = true;
  self->finish_drag(fail("the window was closed"));
  if (self->on_destroyed_) self->on_destroyed_(*self);
}

}  // namespace tw::gtk
