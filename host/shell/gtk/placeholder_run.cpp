// Temporary entry until the GTK backend lands: opens nothing, says so.
#include <cstdio>
#include <cstdlib>

#include "app/startup.hpp"

namespace tw {
void run() {
  std::fprintf(stderr, "tidewisp-pet: window shell not built yet\n");
  std::exit(1);
}
}  // namespace tw
