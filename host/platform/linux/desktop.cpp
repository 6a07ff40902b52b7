#include "desktop.hpp"

#include <gio/gio.h>

#include <cstring>
#include <memory>

#include "platform/linux/engine_env.hpp"
#include "runtime/glib_util.hpp"

namespace tw::linux_desktop {

namespace {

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
  g_object_unref(context);
}

std::unique_ptr<Facility> make_url_opener() { return std::make_unique<UrlOpener>(launch_default_handler); }

}  // namespace tw::linux_desktop
