#include "tray_indicator.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>
#include <memory>
#include <string>

#include "native_menu.hpp"
#include "runtime/glib_util.hpp"

namespace tw::gtk {
namespace {

constexpr const char* kIconName = "tidewisp-pet-tray";

// Lives as long as the indicator, which lives as long as the process.
struct IndicatorContext {
  Runtime* shell = nullptr;
  std::function<void(Runtime&, const std::string&)> on_menu;
};

using PixbufPtr = ObjectPtr<GdkPixbuf>;

Result<PixbufPtr> icon_pixbuf() {
  GList* list = gtk_window_get_default_icon_list();
  GdkPixbuf* best = nullptr;
  for (GList* l = list; l; l = l->next) {
    auto* p = GDK_PIXBUF(l->data);
    if (!best || gdk_pixbuf_get_width(p) > gdk_pixbuf_get_width(best)) best = p;
  }
  if (best) g_object_ref(best);
  g_list_free(list);
  if (!best) return fail("status icon: the application has no default window icon");
  return PixbufPtr(best);
}

// Status-notifier hosts load icons by name from a theme path, so the image becomes a PNG file in
// the user's runtime directory.
Result<std::string> write_icon_theme(GdkPixbuf* pixbuf, const std::string& application_id) {
  std::string dir_path =
      take_text(g_build_filename(g_get_user_runtime_dir(), application_id.c_str(), "tray-icon", nullptr));
  if (g_mkdir_with_parents(dir_path.c_str(), 0700) != 0)
    return fail("status icon: cannot create " + dir_path + ": " + g_strerror(errno));
  gchar* png = nullptr;
  gsize png_size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", &error, nullptr))
    return fail("status icon: cannot encode the image: " + take_error_text(error));
  std::string file = dir_path + "/" + kIconName + ".png";
  bool written = g_file_set_contents(file.c_str(), png, gssize(png_size), &error);
  g_free(png);
  if (!written) return fail("status icon: cannot write " + file + ": " + take_error_text(error));
  return dir_path;
}

// Whether the desktop shows status-notifier items: a host registered with the watcher, or else
// an XEmbed tray, where the indicator falls back to a classic status icon.
class HostWatch {
 public:
  HostWatch(Runtime& shell, std::function<void(Runtime&, bool)> on_host) : shell_(shell), on_host_(std::move(on_host)) {
    cancel_ = g_cancellable_new();
    watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared, on_vanished,
                              this, nullptr);
  }
  ~HostWatch() {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    unsubscribe();
    if (watch_) g_bus_unwatch_name(watch_);
  }

 private:
  static constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
  static constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

  void report(bool present) {
    if (!present) present = xembed_tray();
    if (known_ && present_ == present) return;
    known_ = true;
    present_ = present;
    if (on_host_) on_host_(shell_, present);
  }

  static bool xembed_tray() {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return false;
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    return gdk_selection_owner_get_for_display(gdk_screen_get_display(screen),
                                               gdk_atom_intern(selection.c_str(), FALSE)) != nullptr;
  }

  void unsubscribe() {
    if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    subscription_ = 0;
    g_clear_object(&bus_);
  }

  // The watcher says when hosts come and go; each time, ask it whether one is left.
  void ask() {
    g_dbus_connection_call(bus_, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, 5000, cancel_, on_answer, this);
  }

  static void on_answer(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (!reply) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_clear_error(&error);
      if (!cancelled) static_cast<HostWatch*>(data)->report(false);
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool present = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    static_cast<HostWatch*>(data)->report(present);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant*,
                        gpointer data) {
    if (g_strcmp0(member, "StatusNotifierHostRegistered") == 0 ||
        g_strcmp0(member, "StatusNotifierHostUnregistered") == 0)
      static_cast<HostWatch*>(data)->ask();
  }

  static void on_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<HostWatch*>(data);
    self->unsubscribe();
    self->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    self->subscription_ = g_dbus_connection_signal_subscribe(bus, owner, kWatcher, nullptr, kWatcherPath, nullptr,
                                                             G_DBUS_SIGNAL_FLAGS_NONE, on_signal, self, nullptr);
    self->ask();
  }

  static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<HostWatch*>(data);
    self->unsubscribe();
    self->report(false);
  }

  Runtime& shell_;
  std::function<void(Runtime&, bool)> on_host_;
  GCancellable* cancel_ = nullptr;
  guint watch_ = 0;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  bool known_ = false;
  bool present_ = false;
};

// The one status icon of the process, for menu updates.
AppIndicator* g_indicator = nullptr;

}  // namespace

Result<void> create_indicator(Runtime& shell, const TrayConfig& config, const std::string& application_id) {
  auto pixbuf = icon_pixbuf();
  if (!pixbuf) return pixbuf.error();
  auto theme_dir = write_icon_theme(pixbuf->get(), application_id);
  if (!theme_dir) return theme_dir.error();

  auto* ctx = new IndicatorContext{&shell, config.on_menu};
  GtkWidget* menu = build_menu(shell, config.menu, ctx->on_menu);
  if (!menu) {
    delete ctx;
    return fail("status icon: cannot create the menu");
  }

  if (config.id.empty()) {
    g_object_unref(menu);
    delete ctx;
    return fail("status icon: the icon needs an id");
  }
  AppIndicator* indicator = app_indicator_new_with_path(config.id.c_str(), kIconName,
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, theme_dir->c_str());
  if (!indicator) {
    g_object_unref(menu);
    delete ctx;
    return fail("status icon: cannot create the indicator");
  }
  // The context goes with the indicator; both stay until the process ends.
  g_object_set_data_full(G_OBJECT(indicator), "tidewisp-context", ctx,
                         [](gpointer p) { delete static_cast<IndicatorContext*>(p); });
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  g_object_unref(menu);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  g_indicator = indicator;
  if (config.on_host) {
    g_object_set_data_full(G_OBJECT(indicator), "tidewisp-host-watch", new HostWatch(shell, config.on_host),
                           [](gpointer p) { delete static_cast<HostWatch*>(p); });
  }
  return success();
}

Result<void> update_indicator_menu(const std::vector<MenuItem>& items) {
  if (!g_indicator) return fail("status icon: there is none to update");
  auto* ctx = static_cast<IndicatorContext*>(g_object_get_data(G_OBJECT(g_indicator), "tidewisp-context"));
  if (!ctx) return fail("status icon: its handlers are gone");
  GtkWidget* menu = build_menu(*ctx->shell, items, ctx->on_menu);
  app_indicator_set_menu(g_indicator, GTK_MENU(menu));
  g_object_unref(menu);
  return success();
}

}  // namespace tw::gtk
