#pragma once

namespace tw {
// Assembles and runs the application; returns only through the process exit.
void run();
}  // namespace tw
