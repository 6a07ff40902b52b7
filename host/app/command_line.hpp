#pragma once
// The program's command line, and what a later start asks of the copy that already runs.
#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace tw {

// What a start asks for. A second start hands it to the running copy.
enum class LaunchAction {
  show,        // no option: show the pet (hidden or not) and raise it
  toggle_pet,  // --toggle-pet: what the tray's "显示/隐藏宠物" does
  quit,        // --quit: what the tray's "退出" does
};

// What the command line may ask for.
struct Arguments {
  LaunchAction action = LaunchAction::show;
  bool help = false;
  // Set when the command line cannot be used; says why.
  std::string error;
  // --autostart: started at login by the desktop's autostart entry; the pet takes no focus.
  bool autostart = false;
  // Lets WebKitWebDriver control the views; only ever from an explicit --automation flag.
  bool automation = false;
  // --service-url=URL: tests point the pages (and the HTTP scope's HTTPS host) at a pet service
  // of their own. Honoured only with --automation, never for users.
  std::string service_url;
  // Added by a start that hands its request over: the data folder it would have used, so a
  // running copy of another folder does not act on it.
  std::string instance_data_dir;
};

inline constexpr const char* kInstanceDataDirFlag = "--instance-data-dir=";

// argv as main() received it, the program's name first.
Arguments parse_arguments(const std::vector<std::string>& argv);
// The text of --help.
std::string usage_text();

// Exit status a running copy gives a start that belongs to another data folder.
inline constexpr int kOtherCopyStatus = 3;
// Exit status for an unusable command line.
inline constexpr int kUsageStatus = 2;

// A later start handed its command line (argv, program name first) to this running copy: acts
// on it and gives the status that start exits with. Errors go to `print_error`.
int handle_launch(Runtime& app, const std::vector<std::string>& argv,
                  const std::function<void(const std::string&)>& print_error);

// The one line logged when the desktop shows no tray icons, naming the ways that remain.
std::string no_tray_host_message();

}  // namespace tw
