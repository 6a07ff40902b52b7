#include "painting.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace tw {

bool is_software_driver(const std::string& driver) {
  // vgem and vkms are the kernel's virtual devices: buffers and a display, no rendering. A node
  // without a known driver gets the benefit of the doubt only when it is usable.
  static constexpr std::array<std::string_view, 2> kSoftware = {"vgem", "vkms"};
  return std::find(kSoftware.begin(), kSoftware.end(), driver) != kSoftware.end();
}

Painting choose_painting(const GraphicsFacts& facts) {
  if (facts.software_forced) return Painting::cpu;
  for (const auto& node : facts.render_nodes)
    if (node.usable && !is_software_driver(node.driver)) return Painting::engine_default;
  return Painting::cpu;
}

std::vector<RenderNode> find_render_nodes(const std::filesystem::path& dev_dri,
                                          const std::filesystem::path& sys_class_drm) {
  std::vector<RenderNode> nodes;
  std::error_code ec;
  std::filesystem::directory_iterator it(dev_dri, ec);
  if (ec) return nodes;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) != 0) continue;
    RenderNode node;
    node.name = name;
    node.usable = ::access(entry.path().c_str(), R_OK | W_OK) == 0;
    std::error_code link_ec;
    auto driver = std::filesystem::read_symlink(sys_class_drm / name / "device" / "driver", link_ec);
    if (!link_ec) node.driver = driver.filename().string();
    nodes.push_back(std::move(node));
  }
  std::sort(nodes.begin(), nodes.end(), [](const RenderNode& a, const RenderNode& b) { return a.name < b.name; });
  return nodes;
}

GraphicsFacts graphics_facts() {
  GraphicsFacts facts;
  facts.render_nodes = find_render_nodes();
  // Mesa reads the variable as a boolean: these texts mean "no".
  const char* software = g_getenv("LIBGL_ALWAYS_SOFTWARE");
  static constexpr std::array<const char*, 5> kNo = {"0", "n", "no", "f", "false"};
  facts.software_forced = software && *software && std::none_of(kNo.begin(), kNo.end(), [&](const char* no) {
                            return g_ascii_strcasecmp(software, no) == 0;
                          });
  return facts;
}

const char* painting_name(Painting p) { return p == Painting::cpu ? "cpu" : "engine default (gpu)"; }

}  // namespace tw
