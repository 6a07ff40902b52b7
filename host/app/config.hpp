#pragma once
// The application's facts: identity (fixed when it was built), its two windows and their labels,
// and the permission set.
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/builder.hpp"
#include "shell/window.hpp"
#include "tidewisp_contract.hpp"

namespace tw {

// The windows, by label.
inline constexpr std::string_view kPetLabel = contract::kPetLabel;
inline constexpr std::string_view kPanelLabel = contract::kPanelLabel;

// The pet window's size and first position, logical pixels.
inline constexpr LogicalSize kPetWindowSize{contract::kPetWidth, contract::kPetHeight};
inline constexpr LogicalPosition kPetWindowPosition{100, 100};

// The pet window: label "pet", the root page, transparent, undecorated, always on top, not in
// the task bar.
WindowConfig pet_window_config();
// XDG data home / the identifier, e.g. ~/.local/share/com.tidewisp.pet
std::filesystem::path data_dir();
// "<product name>/<version>", sent with every HTTP request of the pages.
std::string user_agent();
// Both windows may call every operation the host declares.
PermissionSet app_permissions();
// Identity, windows, service endpoint, data directory and permission set.
AppConfig app_config();

}  // namespace tw
