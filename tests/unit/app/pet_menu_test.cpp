#include "app/pet_menu.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/autostart.hpp"
#include "app/pet_window.hpp"
#include "app/tray.hpp"
#include "support/memory_runtime.hpp"

using namespace tw;

namespace {

struct Fixture {
  MemoryRuntime shell;
  MemoryWindow* pet;
  std::shared_ptr<PetSettings> settings = PetSettings::in_memory();
  bool entry = false;
  Fixture() {
    pet = &shell.add({.label = "pet", .inner_size = {160, 200}});
    pet->position = {600, 500};
    (void)shell.state().manage(std::make_shared<PetControls>(settings, AutostartAccess{[this] { return entry; },
                                                                                       [this] {
                                                                                         entry = true;
                                                                                         return Result<void>(success());
                                                                                       },
                                                                                       [this] {
                                                                                         entry = false;
                                                                                         return Result<void>(success());
                                                                                       }}));
    keep_pet_window(shell);
    EXPECT_TRUE(setup_tray(shell).ok());
  }
  // Right click, then the item, as the user does it.
  void choose(const std::string& id) {
    pet->send_event(WindowEventKind::menu_requested);
    ASSERT_TRUE(pet->menu_choice);
    pet->menu_choice(shell, id);
  }
  const EmittedEvent* last_event(const std::string& name) {
    for (auto it = shell.events.rbegin(); it != shell.events.rend(); ++it)
      if (it->event == name) return &*it;
    return nullptr;
  }
};

std::vector<std::string> texts(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.text);
  return out;
}

const MenuItem& item(const std::vector<MenuItem>& items, const std::string& id) {
  for (const auto& i : items) {
    if (i.id == id) return i;
    for (const auto& j : i.items)
      if (j.id == id) return j;
  }
  static MenuItem none;
  ADD_FAILURE() << "no item " << id;
  return none;
}

}  // namespace

TEST(PetMenu, ARightClickOpensTheMenuInOrder) {
  Fixture f;
  f.pet->send_event(WindowEventKind::menu_requested);
  EXPECT_EQ(f.pet->log, (std::vector<std::string>{"menu"}));
  const auto& m = f.pet->popped_menu;
  EXPECT_EQ(texts(m),
            (std::vector<std::string>{"隐藏宠物", "回到初始位置", "大小", "安静模式", "开机自动启动", "", "退出"}));
  EXPECT_EQ(m[5].kind, MenuItemKind::separator);
  EXPECT_EQ(m[3].kind, MenuItemKind::check);
  EXPECT_EQ(m[4].kind, MenuItemKind::check);
  ASSERT_EQ(m[2].kind, MenuItemKind::submenu);
  EXPECT_EQ(texts(m[2].items), (std::vector<std::string>{"小", "标准", "大"}));
  for (const auto& s : m[2].items) EXPECT_EQ(s.kind, MenuItemKind::radio);
  // A new user: standard size, not quiet, no autostart.
  EXPECT_TRUE(item(m, kMenuStandardId).checked);
  EXPECT_FALSE(item(m, kMenuSmallId).checked || item(m, kMenuLargeId).checked);
  EXPECT_FALSE(item(m, kMenuQuietId).checked);
  EXPECT_FALSE(item(m, kMenuAutostartId).checked);
  EXPECT_TRUE(f.shell.events.empty());  // nothing reaches the pages, so the panel stays shut
}

TEST(PetMenu, HideHomeAndQuit) {
  Fixture f;
  f.choose(kMenuHomeId);
  ASSERT_NE(f.last_event("pet-go-home"), nullptr);
  EXPECT_EQ(f.last_event("pet-go-home")->window, "pet");
  f.choose(kMenuHideId);
  EXPECT_FALSE(f.pet->visible);
  // The tray's show brings it back.
  f.shell.trays.at(0).on_menu(f.shell, kTrayShowId);
  EXPECT_TRUE(f.pet->visible);
  EXPECT_FALSE(f.shell.exit_status);
  f.choose(kTrayQuitId);
  EXPECT_EQ(f.shell.exit_status, 0);
}

TEST(PetMenu, EachSizeKeepsTheBottomCentreOfThePlace) {
  struct Case {
    const char* id;
    PetSize size;
    double width, height;
  };
  for (double scale : {1.0, 2.0}) {
    for (const Case& c : {Case{kMenuSmallId, PetSize::small, 120, 150}, Case{kMenuLargeId, PetSize::large, 240, 300},
                          Case{kMenuStandardId, PetSize::standard, 160, 200}}) {
      Fixture f;
      f.pet->scale = scale;
      f.pet->position = {static_cast<int32_t>(600 * scale), static_cast<int32_t>(500 * scale)};
      const double bottom = 500 + 200, centre = 600 + 80;
      f.choose(c.id);
      SCOPED_TRACE(std::string(c.id) + " at scale " + std::to_string(scale));
      EXPECT_EQ(f.settings->prefs().size, c.size);
      EXPECT_EQ(f.pet->config.inner_size, (LogicalSize{c.width, c.height}));
      const double left = f.pet->position.x / scale, top = f.pet->position.y / scale;
      EXPECT_EQ(left + c.width / 2, centre);
      EXPECT_EQ(top + c.height, bottom);
      const auto* e = f.last_event("pet-settings");
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->payload["size"], std::string(size_name(c.size)));
      EXPECT_EQ(e->payload["scale"], size_scale(c.size));
      if (c.size != PetSize::standard) {
        EXPECT_EQ(e->payload["position"], (Json{{"x", left}, {"y", top}}));
      }
      // Both menus show the new size.
      EXPECT_TRUE(item(f.shell.trays.at(0).menu, c.id).checked);
      f.pet->send_event(WindowEventKind::menu_requested);
      EXPECT_TRUE(item(f.pet->popped_menu, c.id).checked);
    }
  }
}

TEST(PetMenu, QuietAndAutostartFlipAndBothMenusFollow) {
  Fixture f;
  f.choose(kMenuQuietId);
  EXPECT_TRUE(f.settings->prefs().quiet);
  EXPECT_EQ(f.last_event("pet-settings")->payload["quiet"], true);
  EXPECT_TRUE(item(f.shell.trays.at(0).menu, kMenuQuietId).checked);
  f.shell.trays.at(0).on_menu(f.shell, kMenuQuietId);  // the tray's item does the same
  EXPECT_FALSE(f.settings->prefs().quiet);
  EXPECT_EQ(f.last_event("pet-settings")->payload["quiet"], false);

  f.choose(kMenuAutostartId);
  EXPECT_TRUE(f.entry);
  EXPECT_TRUE(item(f.shell.trays.at(0).menu, kMenuAutostartId).checked);
  // Deleted by hand: the next menu shows it gone, and choosing the item writes it again.
  f.entry = false;
  f.pet->send_event(WindowEventKind::menu_requested);
  EXPECT_FALSE(item(f.pet->popped_menu, kMenuAutostartId).checked);
  f.pet->menu_choice(f.shell, kMenuAutostartId);
  EXPECT_TRUE(f.entry);
  f.choose(kMenuAutostartId);
  EXPECT_FALSE(f.entry);
}

TEST(PetMenu, DoNotDisturbMakesThePetQuietWithoutTouchingTheChoice) {
  Fixture f;
  f.settings->set_do_not_disturb(true);
  EXPECT_EQ(f.settings->page_view()["quiet"], true);
  f.pet->send_event(WindowEventKind::menu_requested);
  EXPECT_FALSE(item(f.pet->popped_menu, kMenuQuietId).checked);  // the user's own choice
  f.settings->set_do_not_disturb(false);
  EXPECT_EQ(f.settings->page_view()["quiet"], false);
}

TEST(PetPrefs, StoredValuesReadWithSafeDefaults) {
  struct Case {
    const char* json;
    PetSize size;
    bool quiet;
  };
  for (const Case& c : {
           Case{"null", PetSize::standard, false},
           Case{"[]", PetSize::standard, false},
           Case{"{}", PetSize::standard, false},
           Case{R"({"size":"large","quiet":true})", PetSize::large, true},
           Case{R"({"size":"small"})", PetSize::small, false},
           Case{R"({"size":"huge","quiet":"yes"})", PetSize::standard, false},
           Case{R"({"size":1.5,"quiet":1})", PetSize::standard, false},
           Case{R"({"size":"LARGE","quiet":false})", PetSize::standard, false},
       }) {
    SCOPED_TRACE(c.json);
    const auto p = prefs_from_json(Json::parse(c.json));
    EXPECT_EQ(p.size, c.size);
    EXPECT_EQ(p.quiet, c.quiet);
  }
}

TEST(PetPrefs, KeptAcrossRestartsAndABrokenFileStartsAfresh) {
  const auto dir = std::filesystem::temp_directory_path() / ("tw-prefs-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  EXPECT_EQ(PetSettings::open(dir)->prefs(), PetPrefs{});
  PetSettings::open(dir)->set({PetSize::large, true});
  EXPECT_EQ(PetSettings::open(dir)->prefs(), (PetPrefs{PetSize::large, true}));
  std::ofstream(dir / kPetPrefsStore) << "{not json";
  EXPECT_EQ(PetSettings::open(dir)->prefs(), PetPrefs{});
  std::filesystem::remove_all(dir);
}

TEST(Autostart, TheEntryStartsTheInstalledProgramOrItsName) {
  EXPECT_EQ(autostart_program(std::filesystem::path("/usr/bin/tidewisp-pet")), "/usr/bin/tidewisp-pet");
  EXPECT_EQ(autostart_program(std::filesystem::path("/home/a b/.local/bin/tidewisp-pet")),
            "/home/a b/.local/bin/tidewisp-pet");
  EXPECT_EQ(autostart_program(std::filesystem::path("/src/tidewisp/build/tidewisp-pet")), "tidewisp-pet");
  EXPECT_EQ(autostart_program(std::nullopt), "tidewisp-pet");

  struct Case {
    const char* program;
    const char* exec;
  };
  for (const Case& c : {Case{"/usr/bin/tidewisp-pet", "Exec=/usr/bin/tidewisp-pet --autostart\n"},
                        Case{"/home/a b/bin/tidewisp-pet", "Exec=\"/home/a b/bin/tidewisp-pet\" --autostart\n"},
                        Case{"/opt/100%/bin/tidewisp-pet", "Exec=/opt/100%%/bin/tidewisp-pet --autostart\n"},
                        Case{"/opt/$x\"/bin/p", "Exec=\"/opt/\\\\$x\\\\\"/bin/p\" --autostart\n"}}) {
    SCOPED_TRACE(c.program);
    const std::string entry = autostart_entry(c.program);
    EXPECT_NE(entry.find(c.exec), std::string::npos) << entry;
    EXPECT_EQ(entry.rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
  }
}

TEST(PetPresence, ItStepsAsideWhileCoveredAndAPetTheUserHidStaysHidden) {
  Fixture f;
  (void)f.shell.state().manage(std::make_shared<PetPresence>());
  keep_pet_window(f.shell);
  ASSERT_TRUE(f.pet->covered_handler);
  // A full-screen window comes and goes.
  f.pet->covered_handler(true);
  EXPECT_FALSE(f.pet->visible);
  f.pet->covered_handler(false);
  EXPECT_TRUE(f.pet->visible);
  // Hidden by the user while covered: it stays hidden after.
  f.pet->covered_handler(true);
  f.shell.trays.at(0).on_menu(f.shell, kTrayShowId);  // shows it, over the full-screen window
  EXPECT_TRUE(f.pet->visible);
  f.choose(kMenuHideId);
  EXPECT_FALSE(f.pet->visible);
  f.pet->covered_handler(false);
  EXPECT_FALSE(f.pet->visible);
  // A close request is a user's hide too.
  f.shell.trays.at(0).on_menu(f.shell, kTrayShowId);
  EXPECT_TRUE(f.pet->visible);
  EXPECT_FALSE(f.pet->send_event(WindowEventKind::close_requested));
  f.pet->covered_handler(true);
  f.pet->covered_handler(false);
  EXPECT_FALSE(f.pet->visible);
}
