#include "url_opener.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <climits>
#include <cstring>
#include <cstdlib>
#include <memory>

#include "assets.hpp"
#include "facilities.hpp"
#include "own_env.hpp"
#include "url_scope.hpp"

namespace tw {

namespace {

using Done = std::function<void(Result<void>)>;

struct DoneBox {
  Done done;
  std::string what;
};

std::string message_of(GError* error) {
  std::string m = error ? error->message : "unknown error";
  return m;
}

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DoneBox> box(static_cast<DoneBox*>(data));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    std::string m = message_of(error);
    g_clear_error(&error);
    box->done(fail("could not open the " + box->what + ": " + m));
    return;
  }
  box->done(success());
}

// A path the file manager may show: absolute, existing, with links and ".." resolved.
Result<std::string> checked_path(const Json& args) {
  auto it = args.find("path");
  if (it == args.end() || !it->is_string()) return fail("argument \"path\" must be a text");
  const std::string& path = it->get_ref<const std::string&>();
  if (path.empty() || path.front() != '/') return fail("argument \"path\" must be an absolute path");
  if (path.find('\0') != std::string::npos || path.size() >= PATH_MAX) return fail("argument \"path\" is not a valid path");
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return fail("no such file or folder: " + path);
  return std::string(resolved);
}

}  // namespace

GAppLaunchContext* user_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  // The user's programs get the user's environment, not our engine settings.
  for (const auto& name : own_environment()) g_app_launch_context_unsetenv(context, name.c_str());
  return context;
}

void launch_default_handler(const std::string& uri, Done done) {
  std::string scheme = "link";
  if (const char* colon = std::strchr(uri.c_str(), ':')) scheme = std::string(uri.c_str(), colon) + ": link";
  GAppLaunchContext* context = user_launch_context();
  g_app_info_launch_default_for_uri_async(uri.c_str(), context, nullptr, on_launched,
                                          new DoneBox{std::move(done), scheme});
  g_object_unref(context);
}

void reveal_in_file_manager(const std::string& path, Done done) {
  struct Reveal {
    std::string path;
    Done done;
    // Without a file manager service, the containing folder opens in its default handler.
    void fall_back() {
      gchar* parent = g_path_get_dirname(path.c_str());
      gchar* uri = g_filename_to_uri(parent, nullptr, nullptr);
      g_free(parent);
      if (!uri) return done(fail("no such file or folder: " + path));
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
          delete r;
          return;
        }
        gchar* uri = g_filename_to_uri(r->path.c_str(), nullptr, nullptr);
        const gchar* uris[] = {uri, nullptr};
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
        g_free(uri);
        g_object_unref(bus);
      },
      r);
}

UrlOpener::UrlOpener(Launcher launcher, Revealer revealer)
    : launch_(launcher ? std::move(launcher) : Launcher(launch_default_handler)),
      reveal_(revealer ? std::move(revealer) : Revealer(reveal_in_file_manager)) {}

void UrlOpener::call(Shell&, const Caller&, const std::string& operation, const Json& args, Reply reply) {
  const std::string what = "opener." + operation;
  if (operation != "open_url" && operation != "reveal_item_in_dir")
    return reply(fail(what + " is not an operation of the URL opener"));
  if (!args.is_object()) return reply(fail(what + ": arguments must be an object"));
  auto finish = [reply](Result<void> r) {
    if (!r) return reply(r.error());
    reply(Json(nullptr));
  };

  if (operation == "open_url") {
    auto url = args.find("url");
    if (url == args.end() || !url->is_string()) return reply(fail(what + ": argument \"url\" must be a text"));
    auto scoped = check_opener_scope(url->get_ref<const std::string&>());
    if (!scoped) return reply(scoped.error());
    return launch_(scoped->uri, finish);
  }
  auto path = checked_path(args);
  if (!path) return reply(fail(what + ": " + path.error().message));
  reveal_(*path, finish);
}

std::vector<std::string> UrlOpener::page_scripts() const {
  const Asset* script = find_asset(kLinkClickScriptPath);
  if (!script) {
    g_warning("the link-click script %s is missing from the pages build", kLinkClickScriptPath);
    return {};
  }
  return {std::string(reinterpret_cast<const char*>(script->data), script->size)};
}

std::unique_ptr<Facility> make_url_opener() { return std::make_unique<UrlOpener>(); }

}  // namespace tw
