#include <gtest/gtest.h>

#include "support/memory_shell.hpp"

using namespace tw;

TEST(MemoryShell, WindowsByLabelEventsAndCloseHandler) {
  MemoryShell shell;
  shell.default_scale = 2;
  auto& pet = shell.add({.label = "pet", .inner_size = {160, 200}, .position = LogicalPosition{100, 100}});
  EXPECT_EQ(pet.outer_position().value(), (PhysicalPosition{200, 200}));
  EXPECT_EQ(pet.outer_size().value(), (PhysicalSize{320, 400}));
  EXPECT_EQ(shell.window("panel"), nullptr);

  auto created = shell.create_window({.label = "panel"});
  ASSERT_TRUE(created.ok());
  EXPECT_FALSE(shell.create_window({.label = "panel"}).ok());

  shell.emit_all("panel-show", "1,2");
  EXPECT_EQ(shell.events.size(), 2u);

  auto* panel = shell.memory_window("panel");
  panel->on_window_event([](Window& w, WindowEvent& e) {
    if (e.kind() == WindowEventKind::close_requested) {
      e.prevent_close();
      (void)w.hide();
    }
  });
  EXPECT_FALSE(panel->send_event(WindowEventKind::close_requested));
  EXPECT_FALSE(panel->visible);
}
