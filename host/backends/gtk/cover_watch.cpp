#include "cover_watch.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tw::gtk {
namespace {

// The session's screen savers that announce a locked or blanked screen.
constexpr const char* kScreenSavers[] = {"org.gnome.ScreenSaver", "org.freedesktop.ScreenSaver"};

}  // namespace

struct CoverWatch::Impl {
  GtkWindow* ours = nullptr;
  std::function<void(bool)> on_change;
  Display* xdisplay = nullptr;
  ::Window root = 0;
  ::Window active = 0;  // the active window whose state we follow
  Atom net_active = 0, net_state = 0, net_fullscreen = 0, net_pid = 0, net_type = 0, type_desktop = 0, type_dock = 0;
  int saver_event = -1;  // the X server's screen saver's notify event, where it has the extension
  bool fullscreen = false;
  bool locked = false;   // the session's screen saver is active
  bool blanked = false;  // the X server's screen saver is on
  bool covered = false;
  GDBusConnection* bus = nullptr;
  std::vector<guint> subscriptions;
  GCancellable* cancel = nullptr;

  // A property of a window as a list of 32-bit items (atoms, windows, cardinals); empty when absent.
  std::vector<unsigned long> property(::Window w, Atom name, Atom type) const {
    std::vector<unsigned long> out;
    if (!w) return out;
    GdkDisplay* display = gdk_x11_lookup_xdisplay(xdisplay);
    gdk_x11_display_error_trap_push(display);
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(xdisplay, w, name, 0, 64, False, type, &actual, &format, &n, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (status == Success && data && format == 32) {
      auto* items = reinterpret_cast<unsigned long*>(data);
      out.assign(items, items + n);
    }
    if (data) XFree(data);
    return out;
  }

  void follow(::Window w) {
    if (w == active) return;
    GdkDisplay* display = gdk_x11_lookup_xdisplay(xdisplay);
    gdk_x11_display_error_trap_push(display);
    // Only the windows we did not make: ours keep the event mask GDK gave them.
    if (active && !is_ours(active)) XSelectInput(xdisplay, active, NoEventMask);
    if (w && !is_ours(w)) XSelectInput(xdisplay, w, PropertyChangeMask | StructureNotifyMask);
    gdk_x11_display_error_trap_pop_ignored(display);
    active = w;
  }

  bool is_ours(::Window w) const {
    auto pid = property(w, net_pid, XA_CARDINAL);
    return !pid.empty() && static_cast<pid_t>(pid[0]) == getpid();
  }

  GdkMonitor* monitor_of_ours() const {
    GdkDisplay* display = gdk_x11_lookup_xdisplay(xdisplay);
    int x = 0, y = 0, w = 0, h = 0;
    // Kept by GTK while the window is hidden, too.
    gtk_window_get_position(ours, &x, &y);
    gtk_window_get_size(ours, &w, &h);
    return gdk_display_get_monitor_at_point(display, x + w / 2, y + h / 2);
  }

  // A full-screen window of another program, active, on our window's monitor.
  bool active_fullscreen_here() const {
    if (!active || is_ours(active)) return false;
    auto state = property(active, net_state, XA_ATOM);
    bool full = false;
    for (auto a : state) full = full || a == net_fullscreen;
    if (!full) return false;
    // The desktop's own windows (its background, its panels) never count.
    for (auto t : property(active, net_type, XA_ATOM))
      if (t == type_desktop || t == type_dock) return false;
    GdkDisplay* display = gdk_x11_lookup_xdisplay(xdisplay);
    gdk_x11_display_error_trap_push(display);
    ::Window child = 0, unused_root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    const bool known = XGetGeometry(xdisplay, active, &unused_root, &x, &y, &width, &height, &border, &depth) &&
                       XTranslateCoordinates(xdisplay, active, root, 0, 0, &x, &y, &child);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (!known) return false;
    // X speaks device pixels; GDK's monitors are logical.
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(ours)));
    GdkMonitor* theirs =
        gdk_display_get_monitor_at_point(display, (x + int(width) / 2) / scale, (y + int(height) / 2) / scale);
    return theirs && theirs == monitor_of_ours();
  }

  void evaluate() {
    fullscreen = active_fullscreen_here();
    const bool now = fullscreen || locked || blanked;
    if (now == covered) return;
    covered = now;
    if (on_change) on_change(covered);
  }

  void read_active() {
    auto a = property(root, net_active, XA_WINDOW);
    follow(a.empty() ? 0 : static_cast<::Window>(a[0]));
    evaluate();
  }

  static GdkFilterReturn on_xevent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto* e = static_cast<XEvent*>(xevent);
    if (self->saver_event >= 0 && e->type == self->saver_event) {
      // On while it shows; a cycle (the saver changing its picture) keeps it on.
      self->blanked = reinterpret_cast<XScreenSaverNotifyEvent*>(e)->state != ScreenSaverOff;
      self->evaluate();
    } else if (e->type == PropertyNotify) {
      if (e->xproperty.window == self->root && e->xproperty.atom == self->net_active)
        self->read_active();
      else if (e->xproperty.window == self->active && e->xproperty.atom == self->net_state)
        self->evaluate();
    } else if ((e->type == DestroyNotify && e->xdestroywindow.window == self->active) ||
               (e->type == UnmapNotify && e->xunmap.window == self->active) ||
               (e->type == ConfigureNotify && e->xconfigure.window == self->active)) {
      if (e->type == DestroyNotify) self->active = 0;
      self->evaluate();
    }
    return GDK_FILTER_CONTINUE;
  }

  static void on_saver(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                       gpointer data) {
    if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(b)"))) return;
    gboolean active = FALSE;
    g_variant_get(args, "(b)", &active);
    auto* self = static_cast<Impl*>(data);
    self->locked = active;
    self->evaluate();
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) return;  // no session bus: nothing to hear (also when cancelled)
    auto* self = static_cast<Impl*>(data);
    self->bus = bus;
    for (const char* saver : kScreenSavers)
      self->subscriptions.push_back(g_dbus_connection_signal_subscribe(
          bus, nullptr, saver, "ActiveChanged", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_saver, self, nullptr));
  }
};

CoverWatch::CoverWatch(GtkWindow* ours, std::function<void(bool)> on_change) : impl_(std::make_unique<Impl>()) {
  auto& i = *impl_;
  i.ours = ours;
  i.on_change = std::move(on_change);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(ours));
  if (GDK_IS_X11_DISPLAY(display)) {
    i.xdisplay = GDK_DISPLAY_XDISPLAY(display);
    i.root = gdk_x11_get_default_root_xwindow();
    i.net_active = XInternAtom(i.xdisplay, "_NET_ACTIVE_WINDOW", False);
    i.net_state = XInternAtom(i.xdisplay, "_NET_WM_STATE", False);
    i.net_fullscreen = XInternAtom(i.xdisplay, "_NET_WM_STATE_FULLSCREEN", False);
    i.net_pid = XInternAtom(i.xdisplay, "_NET_WM_PID", False);
    i.net_type = XInternAtom(i.xdisplay, "_NET_WM_WINDOW_TYPE", False);
    i.type_desktop = XInternAtom(i.xdisplay, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    i.type_dock = XInternAtom(i.xdisplay, "_NET_WM_WINDOW_TYPE_DOCK", False);
    GdkWindow* root = gdk_get_default_root_window();
    gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    // Events of windows GDK does not know (the active window) reach only a filter for all.
    gdk_window_add_filter(nullptr, Impl::on_xevent, &i);
    int saver_base = 0, saver_error = 0;
    if (XScreenSaverQueryExtension(i.xdisplay, &saver_base, &saver_error)) {
      i.saver_event = saver_base + ScreenSaverNotify;
      XScreenSaverSelectInput(i.xdisplay, i.root, ScreenSaverNotifyMask | ScreenSaverCycleMask);
      if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
        if (XScreenSaverQueryInfo(i.xdisplay, i.root, info)) i.blanked = info->state == ScreenSaverOn;
        XFree(info);
      }
    }
    i.read_active();
  }
  i.cancel = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, i.cancel, Impl::on_bus, &i);
}

CoverWatch::~CoverWatch() {
  auto& i = *impl_;
  g_cancellable_cancel(i.cancel);
  g_clear_object(&i.cancel);
  if (i.xdisplay) gdk_window_remove_filter(nullptr, Impl::on_xevent, &i);
  if (i.bus) {
    for (guint s : i.subscriptions) g_dbus_connection_signal_unsubscribe(i.bus, s);
    g_object_unref(i.bus);
  }
}

}  // namespace tw::gtk
