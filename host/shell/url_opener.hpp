#pragma once
// The URL opener: opens mailto:, tel:, http:// and https:// URLs in the desktop's default handler,
// shows a file in its folder, and gives every page the link-click script (built from
// pages/shell/link-clicks.ts into the asset table as "/shell/link-clicks.js"). How a URL or a
// folder is opened belongs to the platform (shell/linux/desktop.hpp on Linux).
//
// "opener.open_url" {url}            answers null once the handler was started
// "opener.reveal_item_in_dir" {path} answers null once the file manager was asked
#include <functional>
#include <string>

#include "facility.hpp"

namespace tw {

// Where the link-click script sits in the asset table.
inline constexpr const char* kLinkClickScriptPath = "/shell/link-clicks.js";

using Done = std::function<void(Result<void>)>;
// Starts the default handler for a URL that passed the scope; `done` is called once.
using Launcher = std::function<void(const std::string& uri, Done done)>;
// Shows an existing absolute path in its folder; `done` is called once.
using Revealer = std::function<void(const std::string& path, Done done)>;

class UrlOpener final : public Facility {
 public:
  UrlOpener(Launcher launcher, Revealer revealer);

  std::string_view name() const override { return "opener"; }
  std::string_view title() const override { return "the URL opener"; }
  std::vector<std::string> page_scripts() const override;

 private:
  Launcher launch_;
  Revealer reveal_;
};

}  // namespace tw
