#include "desktop.hpp"

#include <gio/gio.h>

#include <cstring>
#include <memory>

#include "shell/glib_util.hpp"
#include "shell/engine_env.hpp"

namespace tw::linux_desktop {

namespace {

// GLib callbacks carry a single pointer, so the callback and the wording travel together on the
// heap; on_launched frees them.
struct DoneBox {
  Done done;
  std::string what;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DoneBox> box(static_cast<DoneBox*>(data));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    std::string m = take_error_text(error);
    box->done(fail("could not open the " + box->what + ": " + m));
    return;
  }
  box->done(success());
}

}  // namespace

// The user's programs get the user's environment, not our engine settings.
GAppLaunchContext* user_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& name : engine_environment()) g_app_launch_context_unsetenv(context, name.c_str());
  return context;
}

void launch_default_handler(const std::string& uri, Done done) {
  std::string scheme = "link";
  if (const char* colon = std::strchr(uri.c_str(), ':')) scheme = std::string(uri.c_str(), colon) + ": link";
  GAppLaunchContext* context = user_launch_context();
  g_app_info_launch_default_for_uri_async(uri.c_str(), context, nullptr, on_launched,
                                          new DoneBox{std::move(done), scheme});
  // Drops our reference only; the launch in progress holds its own.
  g_object_unref(context);
}

// The Reveal object passes from the bus callback to the call's callback, and whichever ends the
// work frees it. done runs once: after the service's answer, or through fall_back.
void reveal_in_file_manager(const std::string& path, Done done) {
  struct Reveal {
    std::string path;
    Done done;
    // Without a file manager service, the containing folder opens in its default handler.
    void fall_back() {
      // For "/home/u/a.txt" the folder is "/home/u". A relative path yields no URI and ends in the
      // error below.
      gchar* parent = g_path_get_dirname(path.c_str());
      gchar* uri = g_filename_to_uri(parent, nullptr, nullptr);
      g_free(parent);
      if (!uri) return done(fail("no such file or folder: " + path));
      // done is moved away here, so fall_back can run only once per object.
      launch_default_handler(uri, std::move(done));
      g_free(uri);
    }
  };
  auto* r = new Reveal{path, std::move(done)};
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reveal*>(data);
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (!bus) {
          g_clear_error(&error);
          r->fall_back();
          // No second callback will follow on this path, so the object is freed here.
          delete r;
          return;
        }
        gchar* uri = g_filename_to_uri(r->path.c_str(), nullptr, nullptr);
        const gchar* uris[] = {uri, nullptr};
        // Without an answer in 5000 milliseconds the call ends in an error, and the folder is
        // opened instead.
        g_dbus_connection_call(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
              GError* error = nullptr;
              GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
              if (!answer) {
                g_clear_error(&error);
                return r->fall_back();
              }
              g_variant_unref(answer);
              r->done(success());
            },
            r);
        // The message already holds its own copy of the URI, and the pending call keeps the
        // connection alive.
        g_free(uri);
        g_object_unref(bus);
      },
      r);
}

std::unique_ptr<Facility> make_url_opener() {
  return std::make_unique<UrlOpener>(launch_default_handler, reveal_in_file_manager);
}

}  // namespace tw::linux_desktop
