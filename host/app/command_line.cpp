#include "command_line.hpp"

#include <string_view>

#include "autostart.hpp"
#include "config.hpp"
#include "pet_window.hpp"
#include "tidewisp_config.hpp"

namespace tw {

Arguments parse_arguments(const std::vector<std::string>& argv) {
  Arguments args;
  constexpr std::string_view kServiceFlag = "--service-url=";
  std::string service_url;
  bool toggle = false, quit = false;
  auto reject = [&](std::string why) {
    if (args.error.empty()) args.error = std::move(why);
  };
  for (std::size_t i = 1; i < argv.size(); ++i) {
    std::string_view arg = argv[i];
    if (arg == "--automation")
      args.automation = true;
    else if (arg.starts_with(kServiceFlag))
      service_url = arg.substr(kServiceFlag.size());
    else if (arg.starts_with(kInstanceDataDirFlag))
      args.instance_data_dir = arg.substr(std::string_view(kInstanceDataDirFlag).size());
    else if (arg == "--toggle-pet")
      toggle = true;
    else if (arg == kAutostartFlag)
      args.autostart = true;
    else if (arg == "--quit")
      quit = true;
    else if (arg == "--help" || arg == "-h")
      args.help = true;
    else if (arg.starts_with("-"))
      reject("unknown option " + std::string(arg));
    else
      reject("unexpected argument \"" + std::string(arg) + "\"");
  }
  if (toggle && quit) reject("--toggle-pet and --quit cannot be given together");
  if (quit)
    args.action = LaunchAction::quit;
  else if (toggle)
    args.action = LaunchAction::toggle_pet;
  if (args.automation) args.service_url = service_url;
  return args;
}

std::string usage_text() {
  const std::string name = config::kProductName;
  return "Usage: " + name +
         " [--toggle-pet | --quit]\n"
         "A jellyfish desktop pet. Started while it already runs, it hands the request to the\n"
         "running pet and ends.\n"
         "\n"
         "  (no option)    start the pet, or show the running one and bring it to the front\n"
         "  --toggle-pet   hide the pet, or show it when it is hidden (the tray's \"显示/隐藏宠物\")\n"
         "  --quit         quit the running pet (the tray's \"退出\"); does nothing when none runs\n"
         "  --autostart    as the login entry starts it: the pet in its place, no focus taken\n"
         "  -h, --help     show this help and end\n"
         "\n"
         "For tests:\n"
         "  --automation         let WebKitWebDriver control the pages\n"
         "  --service-url=URL    with --automation: the pet service the pages talk to; its host\n"
         "                       is then the one host they reach over HTTPS\n";
}

int handle_launch(Runtime& app, const std::vector<std::string>& argv,
                  const std::function<void(const std::string&)>& print_error) {
  const auto args = parse_arguments(argv);
  if (!args.error.empty()) {
    print_error(std::string(config::kProductName) + ": " + args.error + " (see --help)\n");
    return kUsageStatus;
  }
  if (!args.instance_data_dir.empty() && args.instance_data_dir != data_dir().string()) return kOtherCopyStatus;
  switch (args.action) {
    case LaunchAction::show:
      // A login start while the pet already runs changes nothing (and takes no focus).
      if (!args.autostart) show_pet(app);
      break;
    case LaunchAction::toggle_pet:
      toggle_pet(app);
      break;
    case LaunchAction::quit:
      app.exit(0);
      break;
  }
  return 0;
}

// Names the two options that parse_arguments accepts, so the text has to change along with them.
std::string no_tray_host_message() {
  const std::string name = config::kProductName;
  return "this desktop shows no tray icons (no status-notifier host), so the pet's tray menu is not "
         "available: hide, show or quit the pet from its launcher's actions, or with `" +
         name + " --toggle-pet` and `" + name + " --quit`";
}

}  // namespace tw
