#include <gtest/gtest.h>

#include "app/panel_pending.hpp"
#include "app/panel_window.hpp"
#include "support/memory_shell.hpp"

using namespace tw;

namespace {

struct PetGeometry {
  const char* name;
  bool has_pet;
  PhysicalPosition position;
  double scale;
  double logical_width;  // the memory shell's outer size is inner size x scale
  double logical_height;
  bool fail_position, fail_size, fail_scale;
  std::string payload;
};

MemoryWindow& add_pet(MemoryShell& shell, PhysicalPosition at, double scale = 1, double w = 160, double h = 200) {
  shell.default_scale = scale;
  auto& pet = shell.add({.label = "pet", .inner_size = {w, h}});
  pet.position = at;
  return pet;
}

std::vector<EmittedEvent> panel_shows(const MemoryShell& shell) {
  std::vector<EmittedEvent> out;
  for (const auto& e : shell.events)
    if (e.window == "panel" && e.event == "panel-show") out.push_back(e);
  return out;
}

}  // namespace

TEST(PanelPlacement, PayloadForEachPetGeometry) {
  const PetGeometry cases[] = {
      {"scale 1", true, {100, 600}, 1, 160, 200, false, false, false, "-10,72"},
      {"scale 2", true, {200, 1200}, 2, 160, 200, false, false, false, "-20,144"},
      {"no room above goes below", true, {100, 300}, 1, 160, 200, false, false, false, "-10,508"},
      {"above exactly 0 stays above", true, {100, 528}, 1, 160, 200, false, false, false, "-10,0"},
      {"one pixel short goes below", true, {100, 527}, 1, 160, 200, false, false, false, "-10,735"},
      {"odd width halves down", true, {100, 600}, 1, 161, 200, false, false, false, "-10,72"},
      {"scale 1.25 truncates the constants", true, {100, 900}, 1.25, 160, 200, false, false, false, "-37,240"},
      {"no pet window", false, {}, 1, 160, 200, false, false, false, ""},
      {"position unreadable", true, {100, 600}, 1, 160, 200, true, false, false, ""},
      {"size unreadable", true, {100, 600}, 1, 160, 200, false, true, false, ""},
      {"scale unreadable counts as 1", true, {200, 1200}, 2, 160, 200, false, false, true, "170,672"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryShell shell;
    if (c.has_pet) {
      auto& pet = add_pet(shell, c.position, c.scale, c.logical_width, c.logical_height);
      pet.fail_position = c.fail_position;
      pet.fail_size = c.fail_size;
      pet.fail_scale = c.fail_scale;
    }
    EXPECT_EQ(position_payload(compute_panel_position(shell)), c.payload);
  }
}

TEST(PanelPlacement, WithRoomNeitherAboveNorBelowThePanelGoesBesideThePet) {
  struct Case {
    const char* name;
    PhysicalPosition pet;
    double scale;
    Monitor monitor;
    std::string payload;
  };
  const Monitor laptop{"laptop", {0, 0}, {1366, 768}, 1};
  const Case cases[] = {
      // Bottom centre of a 1366 x 768 screen: below would end at 1216.
      {"right of the pet, bottom-aligned", {603, 488}, 1, laptop, "771,168"},
      {"left when the right edge is near", {1150, 488}, 1, laptop, "762,168"},
      {"kept on the monitor's top", {603, 100}, 1, Monitor{"short", {0, 0}, {1366, 560}, 1}, "771,0"},
      {"a second monitor's own edges", {1966, 488}, 1, Monitor{"right", {1366, 0}, {1366, 768}, 1}, "2134,168"},
      {"scale 2", {1206, 976}, 2, Monitor{"hidpi", {0, 0}, {2732, 1536}, 2}, "1542,336"},
      // Room below on a tall screen, or no room beside: the usual rule.
      {"below fits", {603, 300}, 1, Monitor{"tall", {0, 0}, {1366, 1200}, 1}, "493,508"},
      {"no room beside either", {100, 488}, 1, Monitor{"narrow", {0, 0}, {500, 768}, 1}, "0,696"},
      {"a screen shorter than the panel", {603, 100}, 1, Monitor{"tiny", {0, 0}, {1366, 500}, 1}, "493,308"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryShell shell;
    auto& pet = add_pet(shell, c.pet, c.scale);
    pet.monitor = c.monitor;
    EXPECT_EQ(position_payload(compute_panel_position(shell)), c.payload);
  }
}

TEST(PanelPlacement, KeptWholeOnThePetsMonitorSideways) {
  // Primary monitor on the right, taller than the one on the left.
  const Monitor left{"left", {0, 0}, {1280, 1024}, 1};
  const Monitor right{"right", {1280, 0}, {1920, 1080}, 1, true};
  struct Case {
    const char* name;
    PhysicalPosition pet;
    Monitor monitor;
    std::optional<double> panel_width;  // logical inner width of an existing panel
    std::string payload;
  };
  const Case cases[] = {
      {"against the left edge of the right monitor", {1280, 600}, right, {}, "1280,72"},
      {"against the right edge of the left monitor", {1120, 600}, left, {}, "900,72"},
      {"against the desktop's left edge", {0, 700}, left, {}, "0,172"},
      {"against the desktop's right edge, below", {3040, 100}, right, {}, "2820,308"},
      {"room on both sides is left alone", {1900, 600}, right, {}, "1790,72"},
      {"a wider panel frame counts", {1120, 600}, left, 390, "890,72"},
      {"a monitor narrower than the panel: its left edge", {1300, 600},
       Monitor{"narrow", {1280, 0}, {300, 1080}, 1}, {}, "1280,72"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryShell shell;
    auto& pet = add_pet(shell, c.pet);
    pet.monitor = c.monitor;
    pet.monitors = {left, right};
    if (c.panel_width) shell.add({.label = "panel", .inner_size = {*c.panel_width, 520}});
    EXPECT_EQ(position_payload(compute_panel_position(shell)), c.payload);
  }
  // At scale 2 the panel's width is 760 physical pixels.
  MemoryShell shell;
  auto& pet = add_pet(shell, {2560, 1200}, 2);
  pet.monitor = Monitor{"hidpi", {2560, 0}, {3840, 2160}, 2};
  EXPECT_EQ(position_payload(compute_panel_position(shell)), "2560,144");
}

TEST(PanelPlacement, FarCoordinatesStayUnclamped) {
  MemoryShell shell;
  add_pet(shell, {-5000, 90000});
  auto p = compute_panel_position(shell);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (PhysicalPosition{-5110, 90000 - 528}));
}

TEST(PanelWindow, CreatedWithItsDefinitionAndCloseOnlyHides) {
  MemoryShell shell;
  auto created = create_panel(shell);
  ASSERT_TRUE(created.ok());
  auto* panel = shell.memory_window("panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->config.page, "/");
  EXPECT_EQ(panel->config.title, "tidewisp");
  EXPECT_EQ(panel->config.inner_size, (LogicalSize{380, 520}));
  EXPECT_TRUE(panel->config.center);
  EXPECT_FALSE(panel->config.resizable);
  EXPECT_TRUE(panel->config.decorations);
  EXPECT_TRUE(panel->visible);

  // The title bar's close button hides it instead.
  EXPECT_FALSE(panel->send_event(WindowEventKind::close_requested));
  EXPECT_FALSE(panel->visible);
  EXPECT_NE(shell.window("panel"), nullptr);
  // A failing hide is ignored and the close is still prevented.
  panel->visible = true;
  panel->fail_hide = true;
  EXPECT_FALSE(panel->send_event(WindowEventKind::close_requested));
}

TEST(PanelWindow, CreationFailureGivesTheError) {
  MemoryShell shell;
  shell.fail_create = true;
  EXPECT_FALSE(create_panel(shell).ok());
  EXPECT_EQ(shell.window("panel"), nullptr);
}

TEST(PanelHandshake, ToggleWhileHiddenSendsTheEventThenKeepsThePayload) {
  MemoryShell shell;
  PanelPending pending;
  add_pet(shell, {100, 600});
  ASSERT_TRUE(create_panel(shell).ok());
  auto* panel = shell.memory_window("panel");
  panel->visible = false;

  toggle_panel(shell, pending);
  // Sent to every window, with the position as a JSON string; the host neither moves nor shows.
  EXPECT_EQ(shell.events, (std::vector<EmittedEvent>{{"panel", "panel-show", "-10,72"}, {"pet", "panel-show", "-10,72"}}));
  EXPECT_TRUE(panel->log.empty());
  EXPECT_FALSE(panel->visible);
  // Kept after the event: a reloaded page's panel_ready shows it again.
  EXPECT_EQ(pending.peek(), "-10,72");
  panel_ready(shell, pending);
  EXPECT_EQ(panel_shows(shell).size(), 2u);
  EXPECT_EQ(panel_shows(shell).back().payload, "-10,72");
  EXPECT_FALSE(pending.peek());
}

TEST(PanelHandshake, ToggleWhileVisibleHidesAndSendsNothing) {
  MemoryShell shell;
  PanelPending pending;
  add_pet(shell, {100, 600});
  ASSERT_TRUE(create_panel(shell).ok());
  pending.set("1,2");
  toggle_panel(shell, pending);
  EXPECT_FALSE(shell.memory_window("panel")->visible);
  EXPECT_TRUE(shell.events.empty());
  EXPECT_EQ(pending.peek(), "1,2");  // left unchanged
}

TEST(PanelHandshake, ToggleWithUnknownVisibilityAsksForShow) {
  MemoryShell shell;
  PanelPending pending;
  add_pet(shell, {100, 300});
  ASSERT_TRUE(create_panel(shell).ok());
  shell.memory_window("panel")->fail_visible = true;
  toggle_panel(shell, pending);
  EXPECT_EQ(panel_shows(shell).size(), 1u);
  EXPECT_EQ(pending.peek(), "-10,508");
}

TEST(PanelHandshake, ToggleWithoutPanelStoresThenCreates) {
  MemoryShell shell;
  PanelPending pending;
  add_pet(shell, {100, 600});
  toggle_panel(shell, pending);
  ASSERT_NE(shell.window("panel"), nullptr);
  EXPECT_TRUE(shell.events.empty());  // nobody listens yet
  EXPECT_EQ(pending.peek(), "-10,72");

  // The new page's ready delivers it once; a second ready sends nothing.
  panel_ready(shell, pending);
  EXPECT_EQ(panel_shows(shell).size(), 1u);
  EXPECT_EQ(panel_shows(shell)[0].payload, "-10,72");
  panel_ready(shell, pending);
  EXPECT_EQ(panel_shows(shell).size(), 1u);
}

TEST(PanelHandshake, FailedCreationKeepsThePayloadForTheNextToggle) {
  MemoryShell shell;
  PanelPending pending;
  add_pet(shell, {100, 600});
  shell.fail_create = true;
  toggle_panel(shell, pending);
  EXPECT_EQ(shell.window("panel"), nullptr);
  EXPECT_EQ(pending.peek(), "-10,72");
  // Without a panel, ready drops the payload.
  panel_ready(shell, pending);
  EXPECT_TRUE(shell.events.empty());
  EXPECT_FALSE(pending.peek());

  shell.fail_create = false;
  shell.memory_window("pet")->position = {300, 700};
  toggle_panel(shell, pending);
  ASSERT_NE(shell.window("panel"), nullptr);
  EXPECT_EQ(pending.peek(), "190,172");
}

TEST(PanelHandshake, ReadyWithNothingPendingSendsNothing) {
  MemoryShell shell;
  PanelPending pending;
  add_pet(shell, {100, 600});
  ASSERT_TRUE(create_panel(shell).ok());
  panel_ready(shell, pending);
  EXPECT_TRUE(shell.events.empty());
}

TEST(PanelHandshake, NoPetGivesEmptyPayload) {
  MemoryShell shell;
  PanelPending pending;
  ASSERT_TRUE(create_panel(shell).ok());
  shell.memory_window("panel")->visible = false;
  toggle_panel(shell, pending);
  ASSERT_EQ(panel_shows(shell).size(), 1u);
  EXPECT_EQ(panel_shows(shell)[0].payload, "");
  EXPECT_EQ(pending.peek(), "");
}
