// The composition root: reads the command line, builds the GTK backend and the Linux facilities,
// and runs the application's start-up on them.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/startup.hpp"
#include "backends/gtk/backend.hpp"
#include "platform/linux/credential_store.hpp"
#include "platform/linux/desktop.hpp"
#include "platform/linux/instance_lock.hpp"
#include "platform/linux/running_copy.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> argv_list(argv, argv + argc);
  const auto args = tw::parse_arguments(argv_list);
  const std::string product = tw::product_name();
  const auto data_dir = tw::data_dir();
  if (!args.error.empty()) {
    std::cerr << product << ": " << args.error << " (see --help)\n";
    return tw::kUsageStatus;
  }
  if (args.help) {
    std::cout << tw::usage_text();
    return 0;
  }

  // One copy per data folder. A later start hands its request to the running copy over the
  // session bus; without a bus it only says that the pet runs.
  const auto instance = tw::linux_desktop::InstanceLock::acquire(data_dir);
  using Lock = tw::linux_desktop::InstanceLock::State;
  if (instance.state() != Lock::held) {
    auto forwarded = argv_list;
    forwarded.push_back(tw::kInstanceDataDirFlag + data_dir.string());
    // A copy that holds the lock but is still starting takes a moment to appear on the bus.
    const auto wait = instance.state() == Lock::taken ? std::chrono::seconds(10) : std::chrono::seconds(0);
    const auto handoff = tw::linux_desktop::hand_to_running_copy(tw::identifier(), forwarded, wait);
    using Handoff = tw::linux_desktop::Handoff::State;
    if (handoff.state == Handoff::delivered && handoff.status != tw::kOtherCopyStatus) return handoff.status;
    if (instance.state() == Lock::taken) {
      std::cerr << product << " is already running (data in " << data_dir.string() << ")\n";
      if (handoff.state == Handoff::no_bus)
        std::cerr << "it cannot be reached without a session bus: " << handoff.error << "\n";
      return 0;
    }
    std::cerr << "warning: " << instance.error() << "\n";
  }
  if (args.action == tw::LaunchAction::quit) {
    std::cerr << product << " is not running\n";
    return 0;
  }

  auto backend = tw::gtk::make_backend({.automation = args.automation});
  tw::PlatformFacilities platform{tw::linux_desktop::make_url_opener(),
                                  tw::linux_desktop::make_credential_store(tw::identifier()),
                                  tw::linux_desktop::launch_default_handler};
  tw::StartOverrides overrides;
  overrides.service_url = args.service_url;
  // The backend goes before the process ends, so the windows are dropped in order.
  int status = tw::start(*backend, std::move(platform), std::cerr, std::move(overrides));
  backend.reset();
  return status;
}
