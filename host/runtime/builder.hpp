#pragma once
// Assembles an application on a runtime backend: typed state, facilities, the command
// dispatcher and the setup hook are registered first; the application context is built once;
// then the backend builds the application and runs its event loop. The runtime knows no product:
// the application hands it every name, window, permission and page value in the context.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dispatcher.hpp"
#include "facility.hpp"
#include "json.hpp"
#include "permissions.hpp"
#include "runtime.hpp"
#include "state.hpp"
#include "url_opener.hpp"
#include "window.hpp"

namespace tw {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
  // Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH[-pre][+build], no leading zeros.
  static Result<SemVer> parse(std::string_view text);
};

// What the application hands the runtime, built once before any window exists: its identity,
// the windows to create, the permission set and the values every page is given.
struct AppContext {
  std::string product_name;  // the name users see; also the web engine's application name
  std::string package_name;  // the program's name on the desktop (GLib's program name)
  std::string identifier;    // reverse-DNS: the session-bus name, the tray icon's
  std::string version;       // a semantic version
  std::filesystem::path data_dir;
  std::vector<WindowConfig> windows;  // created when the loop is ready, in this order
  PermissionSet permissions;
  // An object every page reads as window.__TIDEWISP__, with the page's window label added.
  Json page_globals = Json::object();
  // Development builds only (empty and 0 in every other): the pages come from this development
  // server instead of the asset table, and the web views' inspector listens on this port.
  std::string dev_server_url;
  std::uint16_t inspector_port = 0;
};

// What must parse does (the version is a semantic version, a development server URL is an
// origin) and the permission set gets the development origin, if any. The error says what
// does not parse.
Result<void> finish_context(AppContext& context);

// What the builder hands the backend: the context and everything registered before it.
struct AssembledApp {
  AppContext context;
  Dispatcher dispatcher;
  SetupHook setup;
  StateRegistry state;
  Launcher open_outside;   // opens links the user followed out of our pages
  LaunchHandler launches;  // requests of later starts, when the backend can receive them
};

// A runtime backend: GTK on Linux, an in-memory one in tests.
class Backend {
 public:
  virtual ~Backend() = default;
  // Builds the application (event loop, web context, configured status icon). The runtime stays
  // owned by the backend.
  virtual Result<Runtime*> build(AssembledApp& app) = 0;
  // Runs the event loop; `ready` runs once, first thing, on the loop. Returns the exit status.
  virtual int run(std::function<void()> ready) = 0;
  // After the loop: drops the windows while the application they call into still exists.
  virtual void teardown() {}
};

// Thread parameters of the context build.
struct ContextThread {
  std::size_t stack_size = std::size_t{8} * 1024 * 1024;
  std::string name = "create-app-ctx";  // kernel thread names hold 15 characters
};

// Exit status of a fatal start-up stop.
inline constexpr int kFatalStatus = 101;

class Builder {
 public:
  // A second registration of the same type is a fatal error (reported by run()).
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    if (auto r = state_.manage(std::move(value)); !r && !error_) error_ = r.error().message;
    return *this;
  }
  Builder& facility(std::unique_ptr<Facility> f) {
    facilities_.push_back(std::move(f));
    return *this;
  }
  Builder& commands(CommandRows rows) {
    commands_ = std::move(rows);
    return *this;
  }
  Builder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  // Requests that later starts of the program hand to this one.
  Builder& launches(LaunchHandler handler) {
    launches_ = std::move(handler);
    return *this;
  }
  // The URL opener's launcher, for links the user follows out of our pages.
  Builder& open_outside(Launcher launcher) {
    open_outside_ = std::move(launcher);
    return *this;
  }
  // Builds the context on its own thread, builds the application on `backend` and runs it.
  // Returns the process's exit status; fatal stops, with their reason, are written to `err`.
  int run(Backend& backend, std::function<Result<AppContext>()> make, std::ostream& err, ContextThread thread = {});

 private:
  StateRegistry state_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  CommandRows commands_;
  SetupHook setup_;
  Launcher open_outside_;
  LaunchHandler launches_;
  std::optional<std::string> error_;
};

// Runs `make` on a new thread with the given stack size and name and waits for it: what `make`
// gave, or an error that says which step failed (the thread could not be created, `make` threw
// an exception, or `make` gave an error).
Result<AppContext> build_on_thread(const std::function<Result<AppContext>()>& make, const ContextThread& thread);

}  // namespace tw
