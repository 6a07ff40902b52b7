#pragma once
#include "shell/shell.hpp"

namespace tw {
// Runs once the pet window exists: accessory policy, tray, panel window.
Result<void> setup(Shell& shell);
}  // namespace tw
