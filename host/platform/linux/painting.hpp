#pragma once
// Who paints the pages: the engine's own choice (the GPU) where the computer has a usable
// graphics device, Skia on the CPU where it has none. Without a GPU the engine's GL painting
// runs on a software renderer (llvmpipe), which costs more than painting on the CPU directly.
#include <filesystem>
#include <string>
#include <vector>

namespace tw {

// One DRM render node (/dev/dri/renderD*) as the system describes it.
struct RenderNode {
  std::string name;     // "renderD128"
  std::string driver;   // the kernel driver behind it ("i915", "amdgpu", "vgem"), "" when unknown
  bool usable = false;  // this process may open it for reading and writing
};

// What the painting decision looks at.
struct GraphicsFacts {
  std::vector<RenderNode> render_nodes;
  // The user asked Mesa for its software renderer (LIBGL_ALWAYS_SOFTWARE set and not "0").
  bool software_forced = false;
};

enum class Painting {
  cpu,             // Skia paints on the CPU; the software GL only composites
  engine_default,  // leave the engine's own choice: GL on the GPU
};

// True for a kernel driver that gives a render node without a GPU behind it.
bool is_software_driver(const std::string& driver);

// The GPU is used when at least one render node is usable and has a hardware driver behind it.
Painting choose_painting(const GraphicsFacts& facts);

// Reads the render nodes under `dev_dri` and their drivers under `sys_class_drm` (the roots are
// parameters so a test can point them at a directory of its own).
std::vector<RenderNode> find_render_nodes(const std::filesystem::path& dev_dri = "/dev/dri",
                                          const std::filesystem::path& sys_class_drm = "/sys/class/drm");

// The facts of this computer and this process's environment.
GraphicsFacts graphics_facts();

const char* painting_name(Painting p);

}  // namespace tw
