#pragma once
// The application handle that host logic talks to. Host logic never sees GTK.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc.hpp"
#include "json.hpp"
#include "result.hpp"
#include "state.hpp"
#include "tray.hpp"
#include "window.hpp"

namespace tw {

// The one policy the application uses: no Dock icon, no menu bar of its own (macOS).
enum class ActivationPolicy { accessory };

// Every backend sends this event to every page when the desktop's monitors change; no payload.
inline constexpr const char* kMonitorsChangedEvent = "monitors-changed";

class Runtime {
 public:
  virtual ~Runtime() = default;

  // nullptr when no window has that label.
  Window* window(std::string_view label) { return window_impl(label); }
  Result<Window*> create_window(const WindowConfig& config) { return create_window_impl(config); }
  // Sends a host event to every window's page.
  void emit_all(const std::string& event, const Json& payload) { emit_all_impl(event, payload); }
  Result<void> set_activation_policy(ActivationPolicy policy) { return set_activation_policy_impl(policy); }
  Result<void> create_tray(const TrayConfig& config) { return create_tray_impl(config); }
  // Replaces the tray menu's entries (check marks, new items); the handlers stay.
  Result<void> update_tray_menu(const std::vector<MenuItem>& menu) { return update_tray_menu_impl(menu); }
  // Orderly exit: the event loop ends and the process exits with `status`.
  void exit(int status) { exit_impl(status); }
  StateRegistry& state() { return state_; }

 protected:
  virtual Window* window_impl(std::string_view label) = 0;
  virtual Result<Window*> create_window_impl(const WindowConfig& config) = 0;
  virtual void emit_all_impl(const std::string& event, const Json& payload) = 0;
  virtual Result<void> set_activation_policy_impl(ActivationPolicy policy) = 0;
  virtual Result<void> create_tray_impl(const TrayConfig& config) = 0;
  virtual Result<void> update_tray_menu_impl(const std::vector<MenuItem>& menu) = 0;
  virtual void exit_impl(int status) = 0;

 private:
  StateRegistry state_;
};

// A later start of the program handed its command line (program name first) to this running
// copy. Gives the status that start exits with; `print_error` writes to that start's standard error.
using LaunchHandler = std::function<int(Runtime&, const std::vector<std::string>& argv,
                                        const std::function<void(const std::string&)>& print_error)>;
// Runs once when the event loop is ready, after the configured windows exist.
using SetupHook = std::function<Result<void>(Runtime&)>;

}  // namespace tw
