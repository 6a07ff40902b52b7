#include "platform/linux/painting.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

using namespace tw;

namespace {
RenderNode node(const std::string& name, const std::string& driver, bool usable = true) {
  return {name, driver, usable};
}
}  // namespace

TEST(Painting, CpuWithoutAUsableGpuEngineDefaultWithOne) {
  struct Case {
    const char* what;
    GraphicsFacts facts;
    Painting expected;
  };
  const Case cases[] = {
      {"no render node at all", {}, Painting::cpu},
      {"an Intel GPU", {{node("renderD128", "i915")}}, Painting::engine_default},
      {"an AMD GPU", {{node("renderD128", "amdgpu")}}, Painting::engine_default},
      {"a virtual GEM device only", {{node("renderD128", "vgem")}}, Painting::cpu},
      {"a virtual display device only", {{node("renderD128", "vkms")}}, Painting::cpu},
      {"a GPU this user may not open", {{node("renderD128", "i915", false)}}, Painting::cpu},
      {"a software node first, then a GPU",
       {{node("renderD128", "vgem"), node("renderD129", "nouveau")}},
       Painting::engine_default},
      {"a usable node of unknown driver", {{node("renderD128", "")}}, Painting::engine_default},
      {"a GPU, but software GL asked for", {{node("renderD128", "i915")}, true}, Painting::cpu},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_painting(c.facts), c.expected) << c.what;
}

TEST(Painting, RenderNodesAndTheirDriversAreReadFromTheSystemTree) {
  char tmpl[] = "/tmp/painting-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path root(tmpl);
  const auto dri = root / "dev/dri";
  const auto drm = root / "sys/class/drm";
  std::filesystem::create_directories(dri);
  for (const char* name : {"card0", "renderD128", "renderD129", "renderD130"}) std::ofstream(dri / name).put('\0');
  // renderD130 cannot be opened by this user (as root, access() still grants it: skip that part).
  chmod((dri / "renderD130").c_str(), 0);
  std::filesystem::create_directories(root / "sys/bus/pci/drivers/i915");
  std::filesystem::create_directories(root / "sys/bus/platform/drivers/vgem");
  std::filesystem::create_directories(drm / "renderD128/device");
  std::filesystem::create_directories(drm / "renderD129/device");
  std::filesystem::create_symlink(root / "sys/bus/platform/drivers/vgem", drm / "renderD128/device/driver");
  std::filesystem::create_symlink(root / "sys/bus/pci/drivers/i915", drm / "renderD129/device/driver");

  auto nodes = find_render_nodes(dri, drm);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].name, "renderD128");
  EXPECT_EQ(nodes[0].driver, "vgem");
  EXPECT_TRUE(nodes[0].usable);
  EXPECT_EQ(nodes[1].name, "renderD129");
  EXPECT_EQ(nodes[1].driver, "i915");
  EXPECT_EQ(nodes[2].driver, "");  // no entry in the system tree
  if (geteuid() != 0) EXPECT_FALSE(nodes[2].usable);
  EXPECT_EQ(choose_painting({nodes}), Painting::engine_default);

  // Without /dev/dri (no GPU, or a container without it): nothing, and CPU painting.
  EXPECT_TRUE(find_render_nodes(root / "missing", drm).empty());
  EXPECT_EQ(choose_painting({find_render_nodes(root / "missing", drm)}), Painting::cpu);
  std::filesystem::remove_all(root);
}

TEST(Painting, SoftwareGlAskedForByTheUser) {
  struct Case {
    const char* value;
    bool forced;
  };
  const Case cases[] = {{"1", true},      {"true", true}, {"yes", true}, {"0", false},
                        {"false", false}, {"N", false},   {"", false}};
  const char* before = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  std::string saved = before ? before : "";
  for (const auto& c : cases) {
    setenv("LIBGL_ALWAYS_SOFTWARE", c.value, 1);
    EXPECT_EQ(graphics_facts().software_forced, c.forced) << '"' << c.value << '"';
  }
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
  EXPECT_FALSE(graphics_facts().software_forced);
  if (before) setenv("LIBGL_ALWAYS_SOFTWARE", saved.c_str(), 1);
}
