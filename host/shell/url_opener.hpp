#pragma once
// The URL opener: opens mailto:, tel:, http:// and https:// URLs in the desktop's default handler
// through GIO (never a shell), shows a file in its folder, and gives every page the link-click
// script (built from pages/shell/link-clicks.ts into the asset table as "/shell/link-clicks.js").
//
// "opener.open_url" {url}            answers null once the handler was started
// "opener.reveal_item_in_dir" {path} answers null once the file manager was asked
#include <functional>
#include <string>

#include "facility.hpp"

namespace tw {

// Where the link-click script sits in the asset table.
inline constexpr const char* kLinkClickScriptPath = "/shell/link-clicks.js";

class UrlOpener final : public Facility {
 public:
  // Starts the default handler for a URL that passed the scope; `done` is called once.
  using Launcher = std::function<void(const std::string& uri, std::function<void(Result<void>)> done)>;
  // Shows an existing absolute path in its folder; `done` is called once.
  using Revealer = std::function<void(const std::string& path, std::function<void(Result<void>)> done)>;

  // The desktop's own handlers (GIO) unless others are given.
  explicit UrlOpener(Launcher launcher = {}, Revealer revealer = {});

  std::string_view name() const override { return "opener"; }
  void call(Shell& shell, const Caller& caller, const std::string& operation, const Json& args,
            Reply reply) override;
  std::vector<std::string> page_scripts() const override;

 private:
  Launcher launch_;
  Revealer reveal_;
};

// GIO's default handler for `uri` (g_app_info_launch_default_for_uri_async).
void launch_default_handler(const std::string& uri, std::function<void(Result<void>)> done);
// org.freedesktop.FileManager1.ShowItems on the session bus; without a file manager service,
// the folder holding `path` opened in its default handler.
void reveal_in_file_manager(const std::string& path, std::function<void(Result<void>)> done);

}  // namespace tw
