#include "gtk_runtime.hpp"

#include <glib-unix.h>
#include <glib/gstdio.h>

#include <algorithm>

#include "page_view.hpp"
#include "runtime/log.hpp"
#include "tray_indicator.hpp"
#include "window_icon.hpp"

namespace tw::gtk {

GtkRuntime::GtkRuntime(AssembledApp& app, WebKitWebContext* context, bool automation)
    : app_(app), context_(context), automation_(automation) {
  app_.dispatcher.on_page_ready = [this](const Caller& caller) {
    if (AppWindow* w = find(caller.label)) w->page().mark_ready();
  };
  // A monitor plugged in, unplugged or rearranged: the pages re-check where their windows are.
  if (GdkScreen* screen = gdk_screen_get_default()) {
    screen_ = GDK_SCREEN(g_object_ref(screen));
    monitors_changed_ =
        g_signal_connect(screen_, "monitors-changed", G_CALLBACK(+[](GdkScreen*, gpointer self) {
                           static_cast<GtkRuntime*>(self)->emit_all(kMonitorsChangedEvent, Json(nullptr));
                         }),
                         this);
  }
}

GtkRuntime::~GtkRuntime() {
  app_.dispatcher.on_page_ready = nullptr;
  if (screen_) {
    g_signal_handler_disconnect(screen_, monitors_changed_);
    g_object_unref(screen_);
  }
}

AppWindow* GtkRuntime::find(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

WebKitWebView* GtkRuntime::view_for_automation() {
  if (windows_.empty()) return nullptr;
  if (automation_next_ >= windows_.size()) automation_next_ = 0;
  return windows_[automation_next_++]->page().view();
}

Result<Window*> GtkRuntime::create_window_impl(const WindowConfig& config) {
  if (config.label.empty()) return fail("a window needs a label");
  if (find(config.label)) return fail("a window labelled \"" + config.label + "\" already exists");

  PageViewOptions view;
  view.context = context_;
  // Later views share the first one's web process.
  view.related = windows_.empty() ? nullptr : windows_.front()->page().view();
  // ... and load their pages after the first one's: at start that one is the pet, in sight.
  view.load_after = windows_.empty() ? nullptr : &windows_.front()->page();
  view.automation = automation_;
  view.dev_origin = app_.context.permissions.dev_origin;
  view.developer_extras = app_.context.inspector_port != 0;
  view.scripts.push_back(bootstrap_script(config.label, app_.context.page_globals));
  for (auto& s : app_.dispatcher.page_scripts()) view.scripts.push_back(s);
  const std::string label = config.label;
  view.on_message = [this, label](const std::string& uri, const Json& message, Reply reply) {
    app_.dispatcher.handle(*this, Caller{label, uri}, message, std::move(reply));
  };
  view.open_outside = [this](const std::string& uri) {
    if (!app_.open_outside) return;
    app_.open_outside(uri, [](Result<void> r) {
      if (!r) log_warning("could not open a link in the browser: " + r.error().message);
    });
  };

  auto window = std::make_unique<AppWindow>(config, std::move(view), [this](AppWindow& w) { forget(w); });
  if (accessory_) window->set_accessory(true);
  window->set_runtime(this);
  AppWindow* raw = window.get();
  windows_.push_back(std::move(window));
  raw->open();
  return static_cast<Window*>(raw);
}

void GtkRuntime::forget(AppWindow& window) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](auto& w) { return w.get() == &window; });
  if (it == windows_.end()) return;
  // Destroyed from inside its own signal: free it once the signal is over.
  AppWindow* doomed = it->release();
  windows_.erase(it);
  g_idle_add(
      [](gpointer p) -> gboolean {
        delete static_cast<AppWindow*>(p);
        return G_SOURCE_REMOVE;
      },
      doomed);
}

void GtkRuntime::emit_all_impl(const std::string& event, const Json& payload) {
  for (auto& w : windows_) w->emit(event, payload);
}

Result<void> GtkRuntime::set_activation_policy_impl(ActivationPolicy policy) {
  // Linux has no activation policy; accessory style means no task bar or pager entries.
  accessory_ = policy == ActivationPolicy::accessory;
  for (auto& w : windows_) w->set_accessory(accessory_);
  return success();
}

Result<void> GtkRuntime::create_tray_impl(const TrayConfig& config) {
  return create_indicator(*this, config, app_.context.identifier);
}

Result<void> GtkRuntime::update_tray_menu_impl(const std::vector<MenuItem>& menu) {
  return update_indicator_menu(menu);
}

void GtkRuntime::exit_impl(int status) {
  exit_status_ = status;
  exit_requested_ = true;
  if (gtk_main_level() > 0) gtk_main_quit();
}

GtkBackend::GtkBackend(BackendOptions options) : options_(options) {}

void GtkBackend::teardown() {
  instance_.reset();
  shell_.reset();
}

GtkBackend::~GtkBackend() {
  instance_.reset();
  shell_.reset();
  if (context_) g_object_unref(context_);
}

Result<Runtime*> GtkBackend::build(AssembledApp& app) {
  const AppContext& context = app.context;
  g_set_prgname(context.package_name.c_str());
  g_set_application_name(context.product_name.c_str());
  // Windows must place themselves, which Wayland forbids; XWayland serves as well.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the X11 display (is DISPLAY set?)");

  if (g_mkdir_with_parents(context.data_dir.c_str(), 0700) != 0)
    return fail("cannot create the data directory " + context.data_dir.string() + ": " + g_strerror(errno));

  if (GdkPixbuf* icon = window_icon()) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  context_options_.data_dir = context.data_dir;
  context_options_.automation = options_.automation;
  context_options_.inspector_port = context.inspector_port;
  context_options_.app_name = context.product_name;
  context_options_.app_version = context.version;
  context_options_.view_for_automation = [this]() -> WebKitWebView* {
    return shell_ ? shell_->view_for_automation() : nullptr;
  };
  context_ = create_web_context(context_options_);
  shell_ = std::make_unique<GtkRuntime>(app, context_, options_.automation);
  // Requests arrive on the loop, after the windows and the setup hook (which run first).
  instance_ = std::make_unique<SingleInstance>(
      context.identifier, [this, &app](const std::vector<std::string>& argv, const auto& print_error) {
        if (!app.launches || !shell_) return 0;
        return app.launches(*shell_, argv, print_error);
      });
  return static_cast<Runtime*>(shell_.get());
}

int GtkBackend::run(std::function<void()> ready) {
  if (!shell_) return 1;
  auto* once = new std::function<void()>(std::move(ready));
  // First thing on the loop, before any other event.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      once, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  // A polite termination (logout, kill) ends the loop like the quit item, so the web
  // processes shut down in order and page storage reaches the disk.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer p) -> gboolean {
          static_cast<GtkRuntime*>(p)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        shell_.get());
  }
  if (!shell_->exit_requested()) gtk_main();
  return shell_->exit_status();
}

std::unique_ptr<Backend> make_backend(BackendOptions options) { return std::make_unique<GtkBackend>(options); }

}  // namespace tw::gtk
