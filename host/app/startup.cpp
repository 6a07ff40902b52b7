#include "startup.hpp"

#include <memory>

#include "commands.hpp"
#include "config.hpp"
#include "panel_pending.hpp"
#include "pet_window.hpp"
#include "runtime/http_facility.hpp"
#include "runtime/kv_store.hpp"
#include "setup.hpp"

namespace tw {

int start(Backend& backend, PlatformFacilities platform, std::ostream& err, StartOverrides overrides) {
  const std::string endpoint = service_url(overrides.service_url);
  // An unusable endpoint leaves HTTPS out of the scope; building the context then stops start-up
  // and says why.
  const std::string https_host = service_host(endpoint).value_or("");
  Builder builder;
  builder.manage(std::make_shared<PanelPending>());
  builder.manage(std::make_shared<PetPresence>());
  auto settings = overrides.settings ? overrides.settings : PetSettings::open(data_dir());
  const PetWindowStart pet{pet_window_size(settings->prefs().size)};
  builder.manage(std::make_shared<PetControls>(settings, overrides.autostart_access.value_or(desktop_autostart())));
  if (platform.url_opener) builder.facility(std::move(platform.url_opener));
  builder.facility(std::make_unique<KvStoreFacility>(data_dir()));
  builder.facility(std::make_unique<HttpFacility>(https_host, user_agent()));
  if (platform.credential_store) builder.facility(std::move(platform.credential_store));
  builder.commands(overrides.commands.empty() ? command_rows() : std::move(overrides.commands));
  builder.open_outside(std::move(platform.open_outside));
  builder.setup(overrides.setup ? std::move(overrides.setup) : SetupHook(setup));
  builder.launches(handle_launch);
  auto make = overrides.make_context ? std::move(overrides.make_context)
                                     : [endpoint, pet] { return make_context(endpoint, pet); };
  return builder.run(backend, std::move(make), err, overrides.thread);
}

}  // namespace tw
