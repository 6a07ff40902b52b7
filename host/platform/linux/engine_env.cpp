#include "engine_env.hpp"

#include <glib.h>

namespace tw {

namespace {
std::vector<std::string>& names() {
  static std::vector<std::string> set_here;
  return set_here;
}
}  // namespace

void set_engine_default(const std::string& name, const std::string& value) {
  if (g_getenv(name.c_str())) return;
  g_setenv(name.c_str(), value.c_str(), TRUE);
  names().push_back(name);
}

const std::vector<std::string>& engine_environment() { return names(); }

}  // namespace tw
