#pragma once
// The GTK 3 + WebKitGTK backend of the runtime (X11).
#include <memory>
#include <vector>

#include "app_window.hpp"
#include "backend.hpp"
#include "runtime/builder.hpp"
#include "single_instance.hpp"
#include "web_context.hpp"

namespace tw::gtk {

class GtkRuntime final : public Runtime {
 public:
  GtkRuntime(AssembledApp& app, WebKitWebContext* context, bool automation);
  ~GtkRuntime() override;

  int exit_status() const { return exit_status_; }
  bool exit_requested() const { return exit_requested_; }
  AppWindow* find(std::string_view label);
  // The view an automation session gets next: each of ours once, then the first again.
  WebKitWebView* view_for_automation();

 protected:
  Window* window_impl(std::string_view label) override { return find(label); }
  Result<Window*> create_window_impl(const WindowConfig& config) override;
  void emit_all_impl(const std::string& event, const Json& payload) override;
  Result<void> set_activation_policy_impl(ActivationPolicy policy) override;
  Result<void> create_tray_impl(const TrayConfig& config) override;
  Result<void> update_tray_menu_impl(const std::vector<MenuItem>& menu) override;
  void exit_impl(int status) override;

 private:
  void forget(AppWindow& window);

  AssembledApp& app_;
  WebKitWebContext* context_;
  bool automation_;
  bool accessory_ = false;
  std::vector<std::unique_ptr<AppWindow>> windows_;
  std::size_t automation_next_ = 0;
  GdkScreen* screen_ = nullptr;
  gulong monitors_changed_ = 0;
  int exit_status_ = 0;
  bool exit_requested_ = false;
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(BackendOptions options);
  ~GtkBackend() override;
  Result<Runtime*> build(AssembledApp& app) override;
  int run(std::function<void()> ready) override;
  void teardown() override;

 private:
  BackendOptions options_;
  WebContextOptions context_options_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<GtkRuntime> shell_;
  std::unique_ptr<SingleInstance> instance_;
};

}  // namespace tw::gtk
