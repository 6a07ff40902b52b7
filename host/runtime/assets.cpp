#include "assets.hpp"

#include <string>

namespace tw {

namespace generated {
extern const Asset kAssets[];
extern const std::size_t kAssetCount;
}  // namespace generated

std::size_t asset_count() { return generated::kAssetCount; }

static const Asset* exact(std::string_view path) {
  for (std::size_t i = 0; i < generated::kAssetCount; ++i)
    if (generated::kAssets[i].path == path) return &generated::kAssets[i];
  return nullptr;
}

const Asset* find_asset(std::string_view path) {
  if (path.empty()) path = "/";
  if (auto* a = exact(path)) return a;
  std::string dir(path);
  if (dir.back() != '/') dir += '/';
  return exact(dir + "index.html");
}

const Asset* find_route_fallback(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.find('.') != std::string_view::npos) return nullptr;
  return exact("/index.html");
}

}  // namespace tw
