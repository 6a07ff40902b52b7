#pragma once
// The URL opener: opens mailto:, tel:, http:// and https:// URLs in the desktop's default handler
// and gives every page the link-click script (built from pages/host-api/link-clicks.ts into the
// asset table as "/host-api/link-clicks.js"). How a URL is opened belongs to the platform
// (platform/linux/desktop.hpp on Linux).
//
// "opener.open_url" {url}  answers null once the handler was started
#include <functional>
#include <string>

#include "facility.hpp"

namespace tw {

// Where the link-click script sits in the asset table.
inline constexpr const char* kLinkClickScriptPath = "/host-api/link-clicks.js";

using Done = std::function<void(Result<void>)>;
// Starts the default handler for a URL that passed the scope; `done` is called once.
using Launcher = std::function<void(const std::string& uri, Done done)>;

class UrlOpener final : public Facility {
 public:
  explicit UrlOpener(Launcher launcher);

  std::string_view name() const override { return "opener"; }
  std::vector<std::string> page_scripts() const override;

 private:
  Launcher launch_;
};

}  // namespace tw
