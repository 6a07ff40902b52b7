#pragma once
// The one web context of the application: one website data manager under the data directory,
// and the custom URI scheme that serves the compiled-in pages (secure, CORS-enabled, local),
// so both windows share one origin and one persistent localStorage.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>

namespace tw::gtk {

struct WebContextOptions {
  std::filesystem::path data_dir;
  bool automation = false;           // allow WebKitWebDriver to control our views
  std::uint16_t inspector_port = 0;  // development builds only: the views' inspector server
  std::string app_name;              // reported to an automation session
  std::string app_version;
  // Answers an automation session's request for a browsing context with one of our views.
  std::function<WebKitWebView*()> view_for_automation;
};

// Creates the context; the caller owns the reference.
WebKitWebContext* create_web_context(const WebContextOptions& options);

}  // namespace tw::gtk
