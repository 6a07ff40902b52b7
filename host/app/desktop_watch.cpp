#include "desktop_watch.hpp"

#include <gio/gio.h>

#include "autostart.hpp"
#include "pet_menu.hpp"

namespace tw {
namespace {

constexpr const char* kNotificationsSchema = "org.gnome.desktop.notifications";
constexpr const char* kBannersKey = "show-banners";

void read_banners(GSettings* settings, Runtime& app) {
  auto controls = app.state().get<PetControls>();
  if (!controls) return;
  const bool dnd = !g_settings_get_boolean(settings, kBannersKey);
  if (dnd == controls->settings().do_not_disturb()) return;
  controls->settings().set_do_not_disturb(dnd);
  announce_settings(app);
}

}  // namespace

void watch_do_not_disturb(Runtime& app) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kNotificationsSchema, TRUE);
  if (!schema) return;
  const bool usable = g_settings_schema_has_key(schema, kBannersKey);
  g_settings_schema_unref(schema);
  if (!usable) return;
  // Kept for the life of the process, like the runtime it reports to.
  GSettings* settings = g_settings_new(kNotificationsSchema);
  g_signal_connect(
      settings, (std::string("changed::") + kBannersKey).c_str(),
      G_CALLBACK(+[](GSettings* s, const gchar*, gpointer shell) { read_banners(s, *static_cast<Runtime*>(shell)); }),
      &app);
  read_banners(settings, app);
}

void watch_autostart_entry(Runtime& app) {
  GFile* file = g_file_new_for_path(autostart_entry_path().c_str());
  GFileMonitor* monitor = g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
  g_object_unref(file);
  if (!monitor) return;
  g_signal_connect(monitor, "changed",
                   G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer shell) {
                     refresh_tray_menu(*static_cast<Runtime*>(shell));
                   }),
                   &app);
}

}  // namespace tw
