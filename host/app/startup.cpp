#include "startup.hpp"

#include <memory>

#include "commands.hpp"
#include "config.hpp"
#include "panel_pending.hpp"
#include "setup.hpp"
#include "shell/http_facility.hpp"
#include "shell/kv_store.hpp"

namespace tw {

int start(Backend& backend, PlatformFacilities platform, std::ostream& err, StartParts parts) {
  Builder builder;
  builder.manage(std::make_shared<PanelPending>());
  if (platform.url_opener) builder.facility(std::move(platform.url_opener));
  builder.facility(std::make_unique<KvStoreFacility>(data_dir()));
  builder.facility(std::make_unique<HttpFacility>(app_permissions().service_host, user_agent()));
  if (platform.credential_store) builder.facility(std::move(platform.credential_store));
  builder.commands(parts.commands.empty() ? command_rows() : std::move(parts.commands));
  builder.open_outside(std::move(platform.open_outside));
  builder.setup(parts.setup ? std::move(parts.setup) : SetupHook(setup));
  builder.launches(handle_launch);
  auto make = parts.make_context ? std::move(parts.make_context) : [url = parts.service_url] {
    auto c = app_config();
    if (!url.empty()) c.service_url = url;
    return make_context(c);
  };
  return builder.run(backend, std::move(make), err, parts.thread);
}

}  // namespace tw
