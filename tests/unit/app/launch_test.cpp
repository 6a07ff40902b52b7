// The pet is never lost: a close request hides it, and a later start of the program (or its
// launcher's actions) reaches the running copy.
#include <gtest/gtest.h>

#include "app/command_line.hpp"
#include "app/config.hpp"
#include "app/setup.hpp"
#include "app/tray.hpp"
#include "support/memory_runtime.hpp"

using namespace tw;

namespace {

struct Running {
  MemoryRuntime shell;
  MemoryWindow* pet;
  std::string errors;
  Running() {
    pet = &shell.add({.label = "pet", .inner_size = {160, 200}});
    pet->position = {300, 400};
    EXPECT_TRUE(setup(shell).ok());
    pet->log.clear();
  }
  // Takes the options without the program name and puts the name in front, as in a real argv.
  // Error texts pile up in errors over several launches of the same object.
  int launch(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "tidewisp-pet");
    return handle_launch(shell, argv, [this](const std::string& e) { errors += e; });
  }
};

}  // namespace

TEST(PetWindow, CloseRequestHidesThePetAndTheTrayBringsItBackInPlace) {
  Running r;
  // false means that the default action, closing the window, is prevented.
  EXPECT_FALSE(r.pet->send_event(WindowEventKind::close_requested));  // not closed
  EXPECT_FALSE(r.pet->visible);
  EXPECT_NE(r.shell.memory_window("pet"), nullptr);
  r.shell.trays.at(0).on_menu(r.shell, kTrayShowId);
  EXPECT_TRUE(r.pet->visible);
  EXPECT_EQ(r.pet->position, (PhysicalPosition{300, 400}));
  // Exactly these two steps: the tray shows the pet without focusing it, and the position checked
  // above is unchanged.
  EXPECT_EQ(r.pet->log, (std::vector<std::string>{"hide", "show"}));
  EXPECT_FALSE(r.shell.exit_status.has_value());
}

TEST(Launch, ALaterStartActsOnTheRunningPet) {
  struct Case {
    std::vector<std::string> args;
    bool visible_before;
    bool visible_after;
    std::vector<std::string> log;
    std::optional<int> exit;
  } cases[] = {
      // No option: shown (it is kept above everything), hidden or not; never given the keyboard.
      {{}, false, true, {"show"}, std::nullopt},
      {{}, true, true, {"show"}, std::nullopt},
      {{"--toggle-pet"}, true, false, {"hide"}, std::nullopt},
      {{"--toggle-pet"}, false, true, {"show"}, std::nullopt},
      {{"--quit"}, true, true, {}, 0},
      // Test-only flags of the later start change nothing here.
      {{"--automation", "--toggle-pet"}, true, false, {"hide"}, std::nullopt},
  };
  for (const auto& c : cases) {
    Running r;
    r.pet->visible = c.visible_before;
    EXPECT_EQ(r.launch(c.args), 0);
    EXPECT_EQ(r.pet->visible, c.visible_after) << c.args.size();
    EXPECT_EQ(r.pet->log, c.log) << c.args.size();
    EXPECT_EQ(r.pet->position, (PhysicalPosition{300, 400}));
    EXPECT_EQ(r.shell.exit_status, c.exit);
    EXPECT_EQ(r.errors, "");
  }
}

TEST(Launch, UnusableRequestsChangeNothing) {
  // One running copy takes the refused launches in turn, so the checks after them show that none
  // of them touched the pet or asked for an exit.
  Running r;
  EXPECT_EQ(r.launch({"--toggle"}), kUsageStatus);
  EXPECT_NE(r.errors.find("unknown option --toggle"), std::string::npos) << r.errors;
  EXPECT_EQ(r.launch({"--quit", "--toggle-pet"}), kUsageStatus);
  // A start that belongs to another data folder is not ours to act on.
  EXPECT_EQ(r.launch({"--quit", std::string(kInstanceDataDirFlag) + "/elsewhere/com.tidewisp.pet"}), kOtherCopyStatus);
  EXPECT_TRUE(r.pet->log.empty());
  EXPECT_FALSE(r.shell.exit_status.has_value());
  // The same folder is.
  EXPECT_EQ(r.launch({"--quit", std::string(kInstanceDataDirFlag) + data_dir().string()}), 0);
  EXPECT_EQ(r.shell.exit_status, 0);
}

TEST(Launch, WithoutAPetWindowNothingBreaks) {
  MemoryRuntime shell;
  auto ignore = [](const std::string&) {};
  EXPECT_EQ(handle_launch(shell, {"tidewisp-pet"}, ignore), 0);
  EXPECT_EQ(handle_launch(shell, {"tidewisp-pet", "--toggle-pet"}, ignore), 0);
}

TEST(Arguments, LauncherOptionsHelpAndMistakes) {
  struct Case {
    std::vector<std::string> argv;
    LaunchAction action;
    bool help;
    std::string error;  // a part of it; "" for none
  } cases[] = {
      {{"tidewisp-pet"}, LaunchAction::show, false, ""},
      {{"tidewisp-pet", "--toggle-pet"}, LaunchAction::toggle_pet, false, ""},
      {{"tidewisp-pet", "--quit"}, LaunchAction::quit, false, ""},
      {{"tidewisp-pet", "--help"}, LaunchAction::show, true, ""},
      {{"tidewisp-pet", "-h", "--quit"}, LaunchAction::quit, true, ""},
      {{"tidewisp-pet", "--quit", "--toggle-pet"}, LaunchAction::quit, false, "cannot be given together"},
      {{"tidewisp-pet", "--toggle_pet"}, LaunchAction::show, false, "unknown option --toggle_pet"},
      {{"tidewisp-pet", "quit"}, LaunchAction::show, false, "unexpected argument \"quit\""},
  };
  for (const auto& c : cases) {
    auto args = parse_arguments(c.argv);
    EXPECT_EQ(args.action, c.action) << c.argv.back();
    EXPECT_EQ(args.help, c.help) << c.argv.back();
    // Handled apart because a search for an empty text succeeds in any string, so it would not
    // notice an unexpected error.
    if (c.error.empty())
      EXPECT_EQ(args.error, "") << c.argv.back();
    else
      EXPECT_NE(args.error.find(c.error), std::string::npos) << args.error;
  }
  const auto help = usage_text();
  for (const char* option : {"--toggle-pet", "--quit", "--help", "--automation", "--service-url=URL"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

TEST(Tray, WithoutATrayHostTheLogNamesTheLauncherActions) {
  MemoryRuntime shell;
  shell.add({.label = "pet"});
  ASSERT_TRUE(setup_tray(shell).ok());
  EXPECT_TRUE(static_cast<bool>(shell.trays.at(0).on_host));
  const auto line = no_tray_host_message();
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find("tidewisp-pet --toggle-pet"), std::string::npos);
  EXPECT_NE(line.find("tidewisp-pet --quit"), std::string::npos);
}
