#pragma once
#include "runtime/runtime.hpp"

namespace tw {
// Runs once the pet window exists: accessory policy, tray, panel window.
Result<void> setup(Runtime& shell);
}  // namespace tw
