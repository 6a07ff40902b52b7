#pragma once
// The pages, compiled into the executable by the build.
#include <cstddef>
#include <string_view>

namespace tw {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/main-1a2b.js"
  std::string_view mime_type;
  const unsigned char* data;
  std::size_t size;
};

// Looks up a request path: "/" and "/panel" map to their index.html; nullptr when absent.
const Asset* find_asset(std::string_view path);
// The document served, with status 404, for a path that names no asset: the root page for a
// route (its last segment has no file extension), which shows its own routing error; nullptr
// for a missing file.
const Asset* find_route_fallback(std::string_view path);
std::size_t asset_count();

}  // namespace tw
