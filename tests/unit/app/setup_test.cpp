#include "app/setup.hpp"

#include <gtest/gtest.h>

#include "support/memory_runtime.hpp"

using namespace tw;

TEST(SetupHook, AccessoryPolicyTrayThenPanel) {
  MemoryRuntime shell;
  shell.add({.label = "pet", .inner_size = {160, 200}});
  ASSERT_TRUE(setup(shell).ok());
  EXPECT_EQ(shell.policy, ActivationPolicy::accessory);
  EXPECT_EQ(shell.trays.size(), 1u);  // the only tray icon
  EXPECT_EQ(shell.created, (std::vector<std::string>{"pet", "panel"}));
  auto* panel = shell.memory_window("panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->send_event(WindowEventKind::close_requested));  // close handler installed
}

TEST(SetupHook, TrayFailureStopsBeforeThePanel) {
  MemoryRuntime shell;
  shell.add({.label = "pet", .inner_size = {160, 200}});
  shell.fail_tray = true;
  EXPECT_FALSE(setup(shell).ok());
  EXPECT_EQ(shell.window("panel"), nullptr);
}

TEST(SetupHook, PanelFailureDoesNotStopStartUp) {
  MemoryRuntime shell;
  shell.add({.label = "pet", .inner_size = {160, 200}});
  shell.fail_create = true;
  EXPECT_TRUE(setup(shell).ok());
  EXPECT_EQ(shell.window("panel"), nullptr);
  EXPECT_EQ(shell.trays.size(), 1u);
}
