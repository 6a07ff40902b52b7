#pragma once
// Assembles an application on a window-shell backend: typed state, facilities, the command
// dispatcher and the setup hook are registered first; the application context is built once;
// then the backend builds the application and runs its event loop.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dispatcher.hpp"
#include "facility.hpp"
#include "permissions.hpp"
#include "shell.hpp"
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

// What the build fixed: identity, the configured windows, the service, the data directory.
struct AppConfig {
  std::string product_name;
  std::string package_name;
  std::string identifier;
  std::string version;
  std::string description;
  std::string service_url;
  std::string service_host;
  std::filesystem::path data_dir;
  std::vector<WindowConfig> windows;  // created when the loop is ready, in this order
  PermissionSet permissions;          // its service host is the one above
};

// Built once from the configuration, before any window exists.
struct AppContext {
  AppConfig config;
  SemVer version;
};

// Parses what must parse; throws when a value is unusable.
AppContext make_context(const AppConfig& config);

// The part of start-up that is the same on every platform, handed to the backend.
struct Application {
  AppContext context;
  Dispatcher dispatcher;
  SetupHook setup;
  StateRegistry state;
  Launcher open_outside;  // opens links the user followed out of our pages
  LaunchHandler launches;  // requests of later starts, when the backend can receive them
};

// A window-shell backend: GTK on Linux, an in-memory one in tests.
class Backend {
 public:
  virtual ~Backend() = default;
  // Builds the application (event loop, web context, configured status icon). The shell stays
  // owned by the backend.
  virtual Result<Shell*> build(Application& app) = 0;
  // Runs the event loop; `ready` runs once, first thing, on the loop. Returns the exit status.
  virtual int run(std::function<void()> ready) = 0;
  // After the loop: drops the windows while the application they call into still exists.
  virtual void teardown() {}
};

// Thread parameters of the context build.
struct ContextThread {
  std::size_t stack_size = 8 * 1024 * 1024;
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
  // Returns the process's exit status; fatal stops are written to `err`.
  int run(Backend& backend, std::function<AppContext()> make, std::ostream& err, ContextThread thread = {});

 private:
  StateRegistry state_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  CommandRows commands_;
  SetupHook setup_;
  Launcher open_outside_;
  LaunchHandler launches_;
  std::optional<std::string> error_;
};

// Runs `make` on a new thread with the given stack size and name and waits for it. An error
// when the thread cannot be created; std::nullopt when `make` threw.
Result<std::optional<AppContext>> build_on_thread(const std::function<AppContext()>& make,
                                                  const ContextThread& thread);

}  // namespace tw
