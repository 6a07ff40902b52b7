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
#include "shell/linux/instance_lock.hpp"

int main(int argc, char** argv) {
  const auto args = tw::parse_arguments(std::vector<std::string>(argv, argv + argc));
  // A second start for the same user leaves the running pet alone; without a usable lock
  // file the pet still starts.
  const auto config = tw::app_config();
  const auto instance = tw::linux_desktop::InstanceLock::acquire(config.data_dir);
  using Lock = tw::linux_desktop::InstanceLock::State;
  if (instance.state() == Lock::taken) {
    std::cerr << config.product_name << " is already running (data in " << config.data_dir.string() << ")\n";
    return 0;
  }
  if (instance.state() == Lock::unavailable) std::cerr << "warning: " << instance.error() << "\n";
  auto backend = tw::gtk::make_backend({.automation = args.automation});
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
