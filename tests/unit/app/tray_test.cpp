#include "app/tray.hpp"

#include <gtest/gtest.h>

#include "support/memory_runtime.hpp"
#include "tidewisp_config.hpp"

using namespace tw;

namespace {

struct Fixture {
  MemoryRuntime shell;
  MemoryWindow* pet;
  MemoryWindow* panel;
  Fixture() {
    pet = &shell.add({.label = "pet", .inner_size = {160, 200}});
    pet->position = {300, 400};
    panel = &shell.add({.label = "panel", .inner_size = {380, 520}});
    EXPECT_TRUE(setup_tray(shell).ok());
  }
  const TrayConfig& tray() { return shell.trays.at(0); }
  void menu(const std::string& id) { tray().on_menu(shell, id); }
};

}  // namespace

TEST(Tray, OneIconShowFirstQuitLastThePetsControlsBetween) {
  Fixture f;
  ASSERT_EQ(f.shell.trays.size(), 1u);
  const auto& t = f.tray();
  ASSERT_EQ(t.menu.size(), 7u);
  EXPECT_EQ(t.menu.front().id, "show");
  EXPECT_EQ(t.menu.front().text, "显示/隐藏宠物");
  std::vector<std::string> between;
  for (size_t i = 1; i + 1 < t.menu.size(); ++i) between.push_back(t.menu[i].text);
  EXPECT_EQ(between, (std::vector<std::string>{"回到初始位置", "大小", "安静模式", "开机自动启动", ""}));
  EXPECT_EQ(t.menu.back().id, "quit");
  EXPECT_EQ(t.menu.back().text, "退出");
  EXPECT_EQ(t.id, config::kProductName);  // names the icon on the session bus
}

TEST(Tray, FailureIsGivenBack) {
  MemoryRuntime shell;
  shell.fail_tray = true;
  EXPECT_FALSE(setup_tray(shell).ok());
}

TEST(Tray, ShowItemTogglesThePetInPlace) {
  Fixture f;
  // The pet starts out visible, so the first toggle hides it.
  f.menu("show");
  EXPECT_FALSE(f.pet->visible);
  f.menu("show");
  EXPECT_TRUE(f.pet->visible);
  EXPECT_EQ(f.pet->log, (std::vector<std::string>{"hide", "show"}));  // no focus, no move
  EXPECT_EQ(f.pet->position, (PhysicalPosition{300, 400}));
  EXPECT_TRUE(f.panel->log.empty());

  // Unknown visibility: show.
  f.pet->fail_visible = true;
  f.menu("show");
  EXPECT_EQ(f.pet->log.back(), "show");
  // No pet: nothing happens.
  f.shell.windows_by_label.erase("pet");
  f.menu("show");
  EXPECT_FALSE(f.shell.exit_status);
}

TEST(Tray, QuitExitsWithZeroOtherIdsIgnored) {
  Fixture f;
  f.menu("something-else");
  // Differs from the real id only in its first letter, so ids are seen to match with case.
  f.menu("Quit");
  EXPECT_FALSE(f.shell.exit_status);
  EXPECT_TRUE(f.pet->log.empty());
  f.menu("quit");
  // An empty optional does not equal 0, so this also proves that a status was set.
  EXPECT_EQ(f.shell.exit_status, 0);
  EXPECT_TRUE(f.panel->log.empty());  // leaves the open panel alone
}
