#include "app/panel_window.hpp"

#include <gtest/gtest.h>

#include "app/panel_pending.hpp"
#include "support/memory_runtime.hpp"

using namespace tw;

namespace {

// What waits, left waiting: PanelPending read through its own set and take.
std::optional<std::string> waiting(PanelPending& pending) {
  auto v = pending.take();
  if (v) pending.set(*v);
  return v;
}

// One row of the placement table. The fail flags make the fake window refuse to report the value
// concerned. An empty payload stands for no position.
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

MemoryWindow& add_pet(MemoryRuntime& shell, PhysicalPosition at, double scale = 1, double w = 160, double h = 200) {
  shell.default_scale = scale;
  auto& pet = shell.add({.label = "pet", .inner_size = {w, h}});
  pet.position = at;
  return pet;
}

std::vector<EmittedEvent> panel_shows(const MemoryRuntime& shell) {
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
    MemoryRuntime shell;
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
    MemoryRuntime shell;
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
      {"a monitor narrower than the panel: its left edge",
       {1300, 600},
       Monitor{"narrow", {1280, 0}, {300, 1080}, 1},
       {},
       "1280,72"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRuntime shell;
    auto& pet = add_pet(shell, c.pet);
    pet.monitor = c.monitor;
    pet.monitors = {left, right};
    if (c.panel_width) shell.add({.label = "panel", .inner_size = {*c.panel_width, 520}});
    EXPECT_EQ(position_payload(compute_panel_position(shell)), c.payload);
  }
  // At scale 2 the panel's width is 760 physical pixels.
  MemoryRuntime shell;
  auto& pet = add_pet(shell, {2560, 1200}, 2);
  pet.monitor = Monitor{"hidpi", {2560, 0}, {3840, 2160}, 2};
  EXPECT_EQ(position_payload(compute_panel_position(shell)), "2560,144");
}

TEST(PanelPlacement, ByTheFrameWithinTheWorkArea) {
  struct Case {
    const char* name;
    PhysicalPosition pet;
    double scale;
    MemoryWindow::Frame frame;  // the panel's, physical pixels
    std::optional<Monitor> monitor;
    std::string payload;
  };
  const MemoryWindow::Frame openbox{1, 1, 20, 1}, breeze{0, 0, 33, 0}, none{};
  auto screen = [](uint32_t w, uint32_t h, std::optional<PhysicalRect> work_area = {}, double scale = 1) {
    return Monitor{"screen", {0, 0}, {w, h}, scale, true, work_area};
  };
  const auto top_bar = screen(1280, 800, PhysicalRect{{0, 28}, {1280, 772}});
  const auto bottom_dock = screen(1280, 800, PhysicalRect{{0, 0}, {1280, 740}});
  const Case cases[] = {
      // The frame, title bar included, ends 8 px above the pet: 600 - 8 - (520 + 20 + 1).
      {"openbox's frame above the pet", {100, 600}, 1, openbox, {}, "-11,51"},
      {"a taller title bar", {100, 600}, 1, breeze, {}, "-10,39"},
      {"no frame: the page alone", {100, 600}, 1, none, {}, "-10,72"},
      {"at scale 2 the frame is in device pixels",
       {1000, 1400},
       2,
       {2, 2, 40, 2},
       screen(2560, 1600, {}, 2),
       "778,302"},
      // Room above on the monitor, but only under a top bar; below does not fit: beside.
      {"never under a top bar", {500, 570}, 1, openbox, top_bar, "668,229"},
      {"up to a top bar's edge exactly", {500, 577}, 1, openbox, top_bar, "389,28"},
      // A bottom dock: below would end under it, so the panel goes beside, above the dock.
      {"never under a bottom dock", {560, 460}, 1, openbox, bottom_dock, "728,119"},
      {"beside, lifted to end above the dock", {560, 545}, 1, openbox, bottom_dock, "728,199"},
      {"below when it ends above the dock",
       {560, 100},
       1,
       none,
       screen(1280, 1000, PhysicalRect{{0, 0}, {1280, 900}}),
       "450,308"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRuntime shell;
    auto& pet = add_pet(shell, c.pet, c.scale);
    pet.monitor = c.monitor;
    auto& panel = shell.add({.label = "panel", .inner_size = {380, 520}});
    panel.frame = c.frame;
    EXPECT_EQ(position_payload(compute_panel_position(shell)), c.payload);
  }
}

TEST(PanelPlacement, FarCoordinatesStayUnclamped) {
  MemoryRuntime shell;
  add_pet(shell, {-5000, 90000});
  auto p = compute_panel_position(shell);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (PhysicalPosition{-5110, 90000 - 528}));
}

TEST(PanelWindow, CreatedWithItsDefinitionAndCloseOnlyHides) {
  MemoryRuntime shell;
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
  // Hidden from the start: shown at start it would take the keyboard for a moment.
  EXPECT_FALSE(panel->visible);
  EXPECT_FALSE(panel->config.visible);
  panel->visible = true;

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
  MemoryRuntime shell;
  shell.fail_create = true;
  EXPECT_FALSE(create_panel(shell).ok());
  EXPECT_EQ(shell.window("panel"), nullptr);
}

TEST(PanelHandshake, ToggleWhileHiddenSendsTheEventThenKeepsThePayload) {
  MemoryRuntime shell;
  PanelPending pending;
  add_pet(shell, {100, 600});
  ASSERT_TRUE(create_panel(shell).ok());
  auto* panel = shell.memory_window("panel");
  panel->visible = false;

  toggle_panel(shell, pending);
  // Sent to every window, with the position as a JSON string; the host neither moves nor shows.
  EXPECT_EQ(shell.events,
            (std::vector<EmittedEvent>{{"panel", "panel-show", "-10,72"}, {"pet", "panel-show", "-10,72"}}));
  EXPECT_TRUE(panel->log.empty());
  EXPECT_FALSE(panel->visible);
  // Kept after the event: a reloaded page's panel_ready shows it again.
  EXPECT_EQ(waiting(pending), "-10,72");
  panel_ready(shell, pending);
  EXPECT_EQ(panel_shows(shell).size(), 2u);
  EXPECT_EQ(panel_shows(shell).back().payload, "-10,72");
  EXPECT_FALSE(waiting(pending));
}

TEST(PanelHandshake, ToggleWhileVisibleHidesAndSendsNothing) {
  MemoryRuntime shell;
  PanelPending pending;
  add_pet(shell, {100, 600});
  ASSERT_TRUE(create_panel(shell).ok());
  shell.memory_window("panel")->visible = true;
  pending.set("1,2");
  toggle_panel(shell, pending);
  EXPECT_FALSE(shell.memory_window("panel")->visible);
  EXPECT_TRUE(shell.events.empty());
  EXPECT_EQ(waiting(pending), "1,2");  // left unchanged
}

TEST(PanelHandshake, ToggleWithUnknownVisibilityAsksForShow) {
  MemoryRuntime shell;
  PanelPending pending;
  add_pet(shell, {100, 300});
  ASSERT_TRUE(create_panel(shell).ok());
  shell.memory_window("panel")->fail_visible = true;
  toggle_panel(shell, pending);
  EXPECT_EQ(panel_shows(shell).size(), 1u);
  EXPECT_EQ(waiting(pending), "-10,508");
}

TEST(PanelHandshake, ToggleWithoutPanelStoresThenCreates) {
  MemoryRuntime shell;
  PanelPending pending;
  add_pet(shell, {100, 600});
  toggle_panel(shell, pending);
  ASSERT_NE(shell.window("panel"), nullptr);
  EXPECT_TRUE(shell.events.empty());  // nobody listens yet
  EXPECT_EQ(waiting(pending), "-10,72");

  // The new page's ready delivers it once; a second ready sends nothing.
  panel_ready(shell, pending);
  EXPECT_EQ(panel_shows(shell).size(), 1u);
  EXPECT_EQ(panel_shows(shell)[0].payload, "-10,72");
  panel_ready(shell, pending);
  EXPECT_EQ(panel_shows(shell).size(), 1u);
}

TEST(PanelHandshake, FailedCreationKeepsThePayloadForTheNextToggle) {
  MemoryRuntime shell;
  PanelPending pending;
  add_pet(shell, {100, 600});
  shell.fail_create = true;
  toggle_panel(shell, pending);
  EXPECT_EQ(shell.window("panel"), nullptr);
  EXPECT_EQ(waiting(pending), "-10,72");
  // Without a panel, ready drops the payload.
  panel_ready(shell, pending);
  EXPECT_TRUE(shell.events.empty());
  EXPECT_FALSE(waiting(pending));

  shell.fail_create = false;
  shell.memory_window("pet")->position = {300, 700};
  toggle_panel(shell, pending);
  ASSERT_NE(shell.window("panel"), nullptr);
  EXPECT_EQ(waiting(pending), "190,172");
}

TEST(PanelHandshake, ReadyWithNothingPendingSendsNothing) {
  MemoryRuntime shell;
  PanelPending pending;
  add_pet(shell, {100, 600});
  ASSERT_TRUE(create_panel(shell).ok());
  panel_ready(shell, pending);
  EXPECT_TRUE(shell.events.empty());
}

TEST(PanelHandshake, NoPetGivesEmptyPayload) {
  MemoryRuntime shell;
  PanelPending pending;
  ASSERT_TRUE(create_panel(shell).ok());
  shell.memory_window("panel")->visible = false;
  toggle_panel(shell, pending);
  ASSERT_EQ(panel_shows(shell).size(), 1u);
  EXPECT_EQ(panel_shows(shell)[0].payload, "");
  EXPECT_EQ(waiting(pending), "");
}

TEST(PanelHandshake, AFrameFirstSeenAsThePanelShowsPlacesItAgain) {
  // A window manager that tells the frame only once the window shows (KWin): the first placement
  // counted the page alone.
  MemoryRuntime shell;
  auto pending = std::make_shared<PanelPending>();
  ASSERT_TRUE(shell.state().manage(pending).ok());
  add_pet(shell, {100, 600});
  ASSERT_TRUE(create_panel(shell).ok());
  auto* panel = shell.memory_window("panel");
  toggle_panel(shell, *pending);
  ASSERT_EQ(pending->peek(), "-10,72");
  // The page moved and showed it there; now the frame shows: a title bar of 33.
  panel->position = {-10, 72};
  panel->visible = true;
  panel->frame = {0, 0, 33, 0};
  panel->log.clear();
  EXPECT_TRUE(panel->send_event(WindowEventKind::frame_changed) == false);
  EXPECT_EQ(panel->log, std::vector<std::string>{"move -10,39"});
  EXPECT_EQ(pending->peek(), "-10,39");  // a reloaded page shows it there too

  // Moved by the user, or shown elsewhere: left where it is.
  panel->log.clear();
  panel->position = {300, 300};
  panel->frame = {0, 0, 40, 0};
  (void)panel->send_event(WindowEventKind::frame_changed);
  EXPECT_TRUE(panel->log.empty());
  // Nothing placed yet (the page's panel_ready took the request): left alone as well.
  (void)pending->take();
  panel->position = {-10, 39};
  (void)panel->send_event(WindowEventKind::frame_changed);
  EXPECT_TRUE(panel->log.empty());
}
