// The composition root: reads the command line, builds the GTK backend and the Linux facilities,
// and runs the application's start-up on them.
#include <iostream>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/startup.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/linux/credential_store.hpp"
#include "shell/linux/desktop.hpp"

int main(int argc, char** argv) {
  const auto args = tw::parse_arguments(std::vector<std::string>(argv, argv + argc));
  auto backend = tw::gtk::make_backend({.automation = args.automation});
  const auto config = tw::app_config();
  tw::PlatformFacilities platform{tw::linux_desktop::make_url_opener(),
                                  tw::linux_desktop::make_credential_store(config.identifier),
                                  tw::linux_desktop::launch_default_handler};
  tw::StartParts parts;
  parts.service_url = args.service_url;
  // The backend goes before the process ends, so the windows are dropped in order.
  int status = tw::start(*backend, std::move(platform), std::cerr, std::move(parts));
  backend.reset();
  return status;
}
