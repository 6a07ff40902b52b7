#pragma once
// The application's configuration, fixed when it was built.
#include <filesystem>

#include "shell/builder.hpp"
#include "shell/window.hpp"

namespace tw {

// The pet window: label "pet", the root page, 160 x 200 logical pixels at (100, 100),
// transparent, undecorated, always on top, not in the task bar.
WindowConfig pet_window_config();
// XDG data home / the identifier, e.g. ~/.local/share/com.tidewisp.pet
std::filesystem::path data_dir();
// Identity, windows, service endpoint and data directory.
AppConfig app_config();

}  // namespace tw
