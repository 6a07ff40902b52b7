#include "startup.hpp"

#include <memory>

#include "commands.hpp"
#include "config.hpp"
#include "panel_pending.hpp"
#include "setup.hpp"
#include "shell/facilities.hpp"
#include "tidewisp_config.hpp"

namespace tw {

int start(Backend& backend, std::ostream& err, StartParts parts) {
  Builder builder;
  builder.manage(std::make_shared<PanelPending>());
  builder.facility(make_url_opener());
  builder.facility(make_key_value_store(data_dir()));
  builder.facility(make_http_facility(config::kServiceHost));
  builder.facility(make_credential_store(config::kIdentifier));
  builder.commands(parts.commands ? std::move(parts.commands) : CommandHandler(dispatch_command));
  builder.setup(parts.setup ? std::move(parts.setup) : SetupHook(setup));
  auto make = parts.make_context ? std::move(parts.make_context) : [] { return make_context(app_config()); };
  return builder.run(backend, std::move(make), err, parts.thread);
}

}  // namespace tw
