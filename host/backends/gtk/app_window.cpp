#include "app_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <tuple>

#include "native_menu.hpp"
#include "runtime/log.hpp"
#include "runtime/outline.hpp"
#include "runtime/permissions.hpp"

namespace tw::gtk {

namespace {
// A drag follows the pointer's motion events; this watch covers a release or motion that never
// arrives (a grab taken away) and waits for the window to reach its last place.
constexpr guint kDragPollMs = 40;
constexpr int kDragSettleTicks = 10;
// How often the outline of an uncomposited see-through window follows its page.
constexpr guint kOutlineRefreshMs = 250;
// A composited window that takes input only where it draws looks at its page once a second
// until it has kInputSamples pictures, then every kInputSettledMs, and takes input wherever one
// of the last kInputSamples pictures drew: a span longer than the creature's slowest float, so
// a press on any part of it, in any pose, lands. (Each picture costs the web process a paint of
// the page: once a second cost 0.3 to 0.5 points of a core at scale 2.)
constexpr guint kInputSampleMs = 1000;
constexpr guint kInputSettledMs = 3000;
constexpr size_t kInputSamples = 10;
// Where a picture counts as drawn for input: the creature and its bubble with a margin for the
// parts that move between pictures; the drifting particles around it are no part to aim at.
constexpr OutlineOptions kInputOptions{.cell = 4, .margin = 2, .threshold = 48, .min_cells = 12};

GdkDevice* pointer_device(GtkWidget* widget) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}
}  // namespace

struct AppWindow::Outline {
  GdkScreen* screen = nullptr;
  gulong composited_handler = 0;
  guint timer = 0;
  guint period = 0;
  GCancellable* pending = nullptr;  // the snapshot in flight
  bool active = false;              // cutting the window to its page
  std::vector<MaskRect> applied;
  // Input: where each of the last pictures drew (in the picture's pixels), and what was applied.
  std::deque<std::vector<MaskRect>> drawn;
  std::vector<MaskRect> input_applied;
  bool input_set = false;
  int sample_w = 0, sample_h = 0;
};

struct AppWindow::Drag {
  DragCompletion done;
  double press_x = 0, press_y = 0;  // root, logical
  int origin_x = 0, origin_y = 0;   // the window's place at the press
  int to_x = 0, to_y = 0;           // where it was last sent
  bool following = false;           // the pointer moved past the threshold
  bool released = false;
  GdkSeat* grabbed = nullptr;
  guint timer = 0;
  int settle_ticks = 0;
};

AppWindow::AppWindow(const WindowConfig& config, PageViewOptions view, std::function<void(AppWindow&)> on_destroyed)
    : config_(config), on_destroyed_(std::move(on_destroyed)) {
  view.transparent = config.transparent;
  view.own_menu = config.own_menu;
  page_ = std::make_unique<PageView>(std::move(view));

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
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
  if (config.all_workspaces) gtk_window_stick(window_);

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

  if (config.center) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  } else if (config.position) {
    gtk_window_move(window_, static_cast<int>(std::lround(config.position->x)),
                    static_cast<int>(std::lround(config.position->y)));
  }

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  if (config.decorations) {
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "property-notify-event", G_CALLBACK(on_configure), this);
  }
  // Before the page's own handlers: they stay in charge of the page's events.
  GtkWidget* view_widget = page_->widget();
  gtk_widget_add_events(view_widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  // The secondary button opens the window's own menu, before anything else sees it.
  if (config.own_menu) g_signal_connect(view_widget, "button-press-event", G_CALLBACK(on_menu_press), this);
  g_signal_connect(view_widget, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_widget, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view_widget, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view_widget, "grab-broken-event", G_CALLBACK(on_grab_broken), this);
  if (config.transparent || config.input_where_drawn) follow_compositing();
}

AppWindow::~AppWindow() {
  cover_.reset();
  if (drag_ && drag_->timer) g_source_remove(drag_->timer);
  if (drag_ && drag_->grabbed) gdk_seat_ungrab(drag_->grabbed);
  g_signal_handlers_disconnect_by_data(page_->widget(), this);
  if (outline_) {
    if (outline_->timer) g_source_remove(outline_->timer);
    if (outline_->pending) {
      g_cancellable_cancel(outline_->pending);
      g_clear_object(&outline_->pending);
    }
    if (outline_->composited_handler) g_signal_handler_disconnect(outline_->screen, outline_->composited_handler);
  }
  g_signal_handlers_disconnect_by_data(window_, this);
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

void AppWindow::open() {
  page_->load(page_url(config_.page, page_->dev_origin()));
  if (!config_.visible) {
    // Hidden until asked for: its frame is known before it first shows, so it can be placed by
    // its outer edges the first time too.
    if (config_.decorations) {
      gtk_widget_realize(GTK_WIDGET(window_));
      // GTK tells the window manager the size limits only when it maps the window; a window
      // manager answers for a resizable window (with its resize handle) without them.
      if (!config_.resizable) {
        GdkGeometry fixed{};
        fixed.min_width = fixed.max_width = static_cast<int>(std::lround(config_.inner_size.width));
        fixed.min_height = fixed.max_height = static_cast<int>(std::lround(config_.inner_size.height));
        gdk_window_set_geometry_hints(gtk_widget_get_window(GTK_WIDGET(window_)), &fixed,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
      }
      request_frame_extents();
    }
    return;
  }
  if (config_.focus)
    gtk_window_present(window_);
  else
    gtk_widget_show(GTK_WIDGET(window_));
}

void AppWindow::request_frame_extents() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = GDK_WINDOW_XID(gdk);
  e.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  e.xclient.format = 32;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(display);
}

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
    (void)frame_extents();
  } else {
    // A hidden window has no frame to measure: the one announced or last seen counts.
    const Extents e = frame_extents();
    gtk_window_get_position(window_, &r.x, &r.y);
    r.width = width + e.left + e.right;
    r.height = height + e.top + e.bottom;
  }
  return r;
}

namespace {

// _NET_FRAME_EXTENTS (left, right, top, bottom; the window's own pixels) as the window manager set it.
std::optional<std::array<long, 4>> announced_extents(GdkWindow* gdk) {
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
  const int status = XGetWindowProperty(display, GDK_WINDOW_XID(gdk), XInternAtom(display, "_NET_FRAME_EXTENTS", False),
                                        0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk));
  std::optional<std::array<long, 4>> out;
  if (status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data) {
    const long* v = reinterpret_cast<const long*>(data);  // Xlib hands 32-bit items as longs
    out = std::array<long, 4>{v[0], v[1], v[2], v[3]};
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

AppWindow::Extents AppWindow::frame_extents() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    GdkRectangle f{0, 0, 0, 0};
    gdk_window_get_frame_extents(gdk, &f);
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    const int w = gdk_window_get_width(gdk), h = gdk_window_get_height(gdk);
    Extents e{std::max(0, x - f.x), 0, std::max(0, y - f.y), 0};
    e.right = std::max(0, f.width - w - e.left);
    e.bottom = std::max(0, f.height - h - e.top);
    extents_ = e;
    return e;
  }
  if (!config_.decorations) return {};
  if (auto v = announced_extents(gdk)) {
    // The property is in device pixels; GTK's positions are logical.
    const int s = scale();
    Extents e{static_cast<int>((*v)[0] / s), static_cast<int>((*v)[1] / s), static_cast<int>((*v)[2] / s),
              static_cast<int>((*v)[3] / s)};
    if (!extents_ || e.top > 0) extents_ = e;
  }
  return extents_.value_or(Extents{});
}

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

Result<bool> AppWindow::is_visible_impl() const {
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

namespace {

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
  GdkRectangle wa;
  gdk_monitor_get_workarea(monitor, &wa);
  if (wa.width > 0 && wa.height > 0)
    m.work_area =
        PhysicalRect{{wa.x * s, wa.y * s}, {static_cast<uint32_t>(wa.width * s), static_cast<uint32_t>(wa.height * s)}};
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
    monitor = gdk_display_get_monitor_at_point(display, r.x + r.width / 2, r.y + r.height / 2);
  }
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_info(monitor));
}

Result<void> AppWindow::show_impl() {
  const bool was_mapped = gtk_widget_get_mapped(GTK_WIDGET(window_));
  gtk_widget_show(GTK_WIDGET(window_));
  // A window on one workspace opens on the one the user is looking at.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!was_mapped && !config_.all_workspaces && gdk && GDK_IS_X11_WINDOW(gdk))
    gdk_x11_window_move_to_current_desktop(gdk);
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
  const double limit = kMaxPhysical / scale();
  if (!(std::fabs(p.x) <= limit && std::fabs(p.y) <= limit))
    return fail("set_position: the position lies outside what the display can address (at most " +
                std::to_string(static_cast<int>(kMaxPhysical)) + " physical pixels from its origin)");
  const int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
  gtk_window_move(window_, x, y);
  // A window hidden after it was shown once is mapped again where GTK last had it; moving
  // its X window too makes the next show appear at the new place.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk && !gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    gdk_window_move(gdk, x, y);
    if (config_.decorations) placed_with_ = frame_extents();
  }
  return success();
}

gboolean AppWindow::on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  if (!self->placed_with_ || !gtk_widget_get_mapped(GTK_WIDGET(self->window_))) return FALSE;
  // Until the window manager has framed the window, there is no frame to compare.
  const Extents now = self->frame_extents();
  if (now == Extents{}) return FALSE;
  const Extents assumed = *self->placed_with_;
  self->placed_with_.reset();
  if (now != assumed) self->send(WindowEventKind::frame_changed);
  return FALSE;
}

Result<void> AppWindow::set_physical_position_impl(PhysicalPosition p) {
  double s = scale();
  return set_logical_position_impl({p.x / s, p.y / s});
}

Result<void> AppWindow::set_logical_size_impl(LogicalSize size) {
  const int w = static_cast<int>(std::lround(size.width)), h = static_cast<int>(std::lround(size.height));
  if (w < 1 || h < 1 || w > 16384 || h > 16384)
    return fail("set_size: " + std::to_string(w) + "x" + std::to_string(h) + " is no usable size");
  config_.inner_size = size;
  gtk_widget_set_size_request(page_->widget(), w, h);
  if (!config_.resizable) {
    // A non-resizable window takes its content's natural size, which the web view keeps at its
    // largest page so far: it would grow but never shrink. Held at exactly this size instead.
    GdkGeometry hints{};
    hints.min_width = hints.max_width = w;
    hints.min_height = hints.max_height = h;
    gtk_window_set_resizable(window_, TRUE);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_resize(window_, w, h);
  return success();
}

Result<void> AppWindow::popup_menu_impl(const std::vector<MenuItem>& items, MenuChoice choice) {
  if (!shell_) return fail("window \"" + config_.label + "\" has no shell for its menu");
  GtkWidget* menu = build_menu(*shell_, items, std::move(choice));
  gtk_menu_attach_to_widget(GTK_MENU(menu), page_->widget(), nullptr);
  // Destroyed once it has closed (after the chosen item has had its say).
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT_IDLE,
                         [](gpointer m) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(m));
                           return G_SOURCE_REMOVE;
                         },
                         g_object_ref(shell), g_object_unref);
                   }),
                   nullptr);
  GdkEvent* event = gtk_get_current_event();
  gtk_menu_popup_at_pointer(GTK_MENU(menu), event);
  if (event) gdk_event_free(event);
  g_object_unref(menu);
  return success();
}

void AppWindow::on_covered_impl(std::function<void(bool)> handler) {
  cover_.reset();
  if (handler) cover_ = std::make_unique<CoverWatch>(window_, std::move(handler));
}

gboolean AppWindow::on_menu_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button != GDK_BUTTON_SECONDARY) return FALSE;
  // Only the press opens the menu; a double press's extra events are swallowed too.
  if (event->type == GDK_BUTTON_PRESS) static_cast<AppWindow*>(data)->send(WindowEventKind::menu_requested);
  return TRUE;
}

void AppWindow::start_dragging_impl(DragCompletion done) {
  if (drag_) finish_drag(fail("superseded by a new drag"));
  GdkDevice* pointer = pointer_device(GTK_WIDGET(window_));
  if (!pointer) return done(fail("no pointer to drag with"));
  // A press already released (a quick click, a busy page) is a click.
  GdkModifierType mask{};
  gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return done(false);
  double x = 0, y = 0;
  gdk_device_get_position_double(pointer, nullptr, &x, &y);
  drag_ = std::make_unique<Drag>();
  auto& drag = *drag_;
  drag.done = std::move(done);
  // Motion counts from the press itself, which the page heard of a moment ago.
  drag.press_x = press_.valid ? press_.x : x;
  drag.press_y = press_.valid ? press_.y : y;
  gtk_window_get_position(window_, &drag.origin_x, &drag.origin_y);
  drag.to_x = drag.origin_x;
  drag.to_y = drag.origin_y;
  // The window moves itself while it holds the pointer: no window manager's move, which on some
  // desktops takes the release away (mutter under Wayland) or moves a window the pointer never
  // moved (KWin's snapping). Every pointer event comes to the page's view, so its page still
  // sees the motion and the release.
  GdkWindow* target = gtk_widget_get_window(page_->widget());
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  if (target && seat &&
      gdk_seat_grab(seat, target, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, nullptr, nullptr, nullptr) ==
          GDK_GRAB_SUCCESS)
    drag.grabbed = seat;
  drag.timer = g_timeout_add(kDragPollMs, poll_drag, this);
  follow_pointer(x, y);
}

void AppWindow::follow_pointer(double x_root, double y_root) {
  if (!drag_ || drag_->released) return;
  auto& drag = *drag_;
  const double dx = x_root - drag.press_x, dy = y_root - drag.press_y;
  if (!drag.following) {
    const double s = scale();  // the threshold is in device pixels
    if (std::fabs(dx) * s <= kDragThreshold && std::fabs(dy) * s <= kDragThreshold) return;
    drag.following = true;
  }
  const int x = drag.origin_x + static_cast<int>(std::lround(dx));
  const int y = drag.origin_y + static_cast<int>(std::lround(dy));
  if (x == drag.to_x && y == drag.to_y) return;
  drag.to_x = x;
  drag.to_y = y;
  gtk_window_move(window_, x, y);
}

void AppWindow::end_press() {
  if (!drag_ || drag_->released) return;
  auto& drag = *drag_;
  drag.released = true;
  if (drag.grabbed) gdk_seat_ungrab(drag.grabbed);
  drag.grabbed = nullptr;
  if (!drag.following) finish_drag(false);
  // Else the watch waits for the window to reach where it was last sent.
}

gboolean AppWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  if (event->type == GDK_BUTTON_PRESS && event->button == 1) self->press_ = {event->x_root, event->y_root, true};
  return FALSE;
}

gboolean AppWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  if (event->button == 1 && self->drag_) {
    self->follow_pointer(event->x_root, event->y_root);
    self->end_press();
  }
  return FALSE;
}

gboolean AppWindow::on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  if (self->drag_) self->follow_pointer(event->x_root, event->y_root);
  return FALSE;
}

gboolean AppWindow::on_grab_broken(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  if (self->drag_ && self->drag_->grabbed) {
    self->drag_->grabbed = nullptr;  // no longer ours to release
    self->end_press();
  }
  return FALSE;
}

gboolean AppWindow::poll_drag(gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  if (!self->drag_) return G_SOURCE_REMOVE;
  auto& drag = *self->drag_;
  if (!drag.released) {
    GdkModifierType mask{};
    double x = 0, y = 0;
    if (GdkDevice* pointer = pointer_device(GTK_WIDGET(self->window_))) {
      gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &mask);
      gdk_device_get_position_double(pointer, nullptr, &x, &y);
      self->follow_pointer(x, y);
    }
    if (mask & GDK_BUTTON1_MASK) return G_SOURCE_CONTINUE;
    self->end_press();
    if (!self->drag_) return G_SOURCE_REMOVE;  // a click: finished
    return G_SOURCE_CONTINUE;
  }
  int x = 0, y = 0;
  gtk_window_get_position(self->window_, &x, &y);
  if ((x != drag.to_x || y != drag.to_y) && ++drag.settle_ticks < kDragSettleTicks) return G_SOURCE_CONTINUE;
  drag.timer = 0;
  self->finish_drag(true);
  return G_SOURCE_REMOVE;
}

void AppWindow::finish_drag(Result<bool> result) {
  auto drag = std::move(drag_);
  if (!drag) return;
  if (drag->timer) g_source_remove(drag->timer);
  if (drag->grabbed) gdk_seat_ungrab(drag->grabbed);
  if (drag->done) drag->done(std::move(result));
}

void AppWindow::follow_compositing() {
  outline_ = std::make_unique<Outline>();
  outline_->screen = gtk_widget_get_screen(GTK_WIDGET(window_));
  outline_->composited_handler =
      g_signal_connect(outline_->screen, "composited-changed", G_CALLBACK(on_composited_changed), this);
  g_signal_connect_swapped(window_, "realize", G_CALLBACK(+[](AppWindow* self) { self->update_outline_mode(); }), this);
  update_outline_mode();
}

void AppWindow::on_composited_changed(GdkScreen*, gpointer data) {
  static_cast<AppWindow*>(data)->update_outline_mode();
}

void AppWindow::update_outline_mode() {
  auto& o = *outline_;
  const bool active = config_.transparent && !gdk_screen_is_composited(o.screen);
  if (active && !o.active)
    log_message(
        "the screen is not composited (no compositing manager runs): see-through windows would show "
        "black, so the window \"" +
        config_.label + "\" is cut to the outline of what it shows");
  else if (!active && o.active)
    log_message("the screen is composited again: the window \"" + config_.label + "\" is see-through");
  o.active = active;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!active) {
    o.applied.clear();
    if (gdk) gdk_window_shape_combine_region(gdk, nullptr, 0, 0);
  } else if (gdk && o.applied.empty()) {
    // Until the page has drawn, one pixel of the window shows: an empty shape makes the window
    // fully obscured to X, and the engine does not draw a page it takes to be out of sight.
    const cairo_rectangle_int_t dot{gdk_window_get_width(gdk) / 2, gdk_window_get_height(gdk) / 2, 1, 1};
    cairo_region_t* almost_none = cairo_region_create_rectangle(&dot);
    gdk_window_shape_combine_region(gdk, almost_none, 0, 0);
    cairo_region_destroy(almost_none);
  }
  schedule_snapshots();
}

void AppWindow::schedule_snapshots() {
  auto& o = *outline_;
  const guint input = o.drawn.size() < kInputSamples ? kInputSampleMs : kInputSettledMs;
  const guint period = o.active ? kOutlineRefreshMs : config_.input_where_drawn ? input : 0;
  if (period == o.period && (o.timer || !period)) return;
  if (o.timer) g_source_remove(o.timer);
  o.timer = 0;
  o.period = period;
  if (period) o.timer = g_timeout_add(period, refresh_outline, this);
}

gboolean AppWindow::refresh_outline(gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  auto& o = *self->outline_;
  // One snapshot at a time, and none of a window nobody sees.
  if (o.pending || !gtk_widget_get_mapped(GTK_WIDGET(self->window_))) return G_SOURCE_CONTINUE;
  o.pending = g_cancellable_new();
  webkit_web_view_get_snapshot(self->page_->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, o.pending, on_snapshot, self);
  return G_SOURCE_CONTINUE;
}

namespace {

// Rectangles of a picture of sw x sh pixels as a region in the window's own (logical) pixels:
// the snapshot may be in device pixels.
cairo_region_t* window_region(const std::vector<MaskRect>& rects, int sw, int sh, int ww, int wh) {
  cairo_region_t* region = cairo_region_create();
  for (const auto& r : rects) {
    cairo_rectangle_int_t cr{r.x * ww / sw, r.y * wh / sh, 0, 0};
    cr.width = (r.x + r.width) * ww / sw + ((r.x + r.width) * ww % sw ? 1 : 0) - cr.x;
    cr.height = (r.y + r.height) * wh / sh + ((r.y + r.height) * wh % sh ? 1 : 0) - cr.y;
    cairo_region_union_rectangle(region, &cr);
  }
  return region;
}

}  // namespace

void AppWindow::on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!surface) {
    // A cancelled snapshot belongs to a window that is gone.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (cancelled) return;
    g_clear_object(&static_cast<AppWindow*>(data)->outline_->pending);
    return;
  }
  auto* self = static_cast<AppWindow*>(data);
  auto& o = *self->outline_;
  g_clear_object(&o.pending);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(self->window_));
  if (gdk && cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
    cairo_surface_flush(surface);
    const int sw = cairo_image_surface_get_width(surface), sh = cairo_image_surface_get_height(surface);
    const uint8_t* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int ww = std::max(1, gdk_window_get_width(gdk)), wh = std::max(1, gdk_window_get_height(gdk));
    if (o.active) {
      auto rects = outline_rects(pixels, sw, sh, stride);
      if (rects != o.applied) {
        cairo_region_t* region = window_region(rects, sw, sh, ww, wh);
        gdk_window_shape_combine_region(gdk, region, 0, 0);
        cairo_region_destroy(region);
        o.applied = std::move(rects);
      }
    }
    if (self->config_.input_where_drawn && sw > 0 && sh > 0) {
      // Pictures of another size (the window was resized) describe another layout.
      if (sw != o.sample_w || sh != o.sample_h) o.drawn.clear();
      o.sample_w = sw;
      o.sample_h = sh;
      o.drawn.push_back(outline_rects(pixels, sw, sh, stride, kInputOptions));
      while (o.drawn.size() > kInputSamples) o.drawn.pop_front();
      self->apply_input_shape(gdk, sw, sh);
      self->schedule_snapshots();
    }
  }
  cairo_surface_destroy(surface);
}

void AppWindow::apply_input_shape(GdkWindow* gdk, int sw, int sh) {
  auto& o = *outline_;
  std::vector<MaskRect> all;
  for (const auto& rects : o.drawn) all.insert(all.end(), rects.begin(), rects.end());
  std::sort(all.begin(), all.end(), [](const MaskRect& a, const MaskRect& b) {
    return std::tie(a.y, a.x, a.width, a.height) < std::tie(b.y, b.x, b.width, b.height);
  });
  all.erase(std::unique(all.begin(), all.end()), all.end());
  if (o.input_set && all == o.input_applied) return;
  const int ww = std::max(1, gdk_window_get_width(gdk)), wh = std::max(1, gdk_window_get_height(gdk));
  cairo_region_t* region = window_region(all, sw, sh, ww, wh);
  gdk_window_input_shape_combine_region(gdk, region, 0, 0);
  cairo_region_destroy(region);
  o.input_applied = std::move(all);
  o.input_set = true;
}

void AppWindow::send(WindowEventKind kind, bool* prevented) {
  WindowEvent event(kind);
  if (handler_) handler_(*this, event);
  if (prevented) *prevented = event.close_prevented();
}

gboolean AppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  bool prevented = false;
  self->send(WindowEventKind::close_requested, &prevented);
  return prevented ? TRUE : FALSE;
}

void AppWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  self->destroyed_ = true;
  self->finish_drag(fail("the window was closed"));
  if (self->on_destroyed_) self->on_destroyed_(*self);
}

}  // namespace tw::gtk
