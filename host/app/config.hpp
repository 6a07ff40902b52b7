#pragma once
// The application's facts: identity (fixed when it was built), its two windows and their labels,
// the pet service it talks to and the permission set. The runtime gets all of it in the context.
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/builder.hpp"
#include "runtime/window.hpp"
#include "tidewisp_contract.hpp"

namespace tw {

// The windows, by label.
inline constexpr std::string_view kPetLabel = contract::kPetLabel;
inline constexpr std::string_view kPanelLabel = contract::kPanelLabel;

// The pet window's size and first position, logical pixels.
inline constexpr LogicalSize kPetWindowSize{contract::kPetWidth, contract::kPetHeight};
inline constexpr LogicalPosition kPetWindowPosition{100, 100};

// How the pet window starts: at the size the user chose.
struct PetWindowStart {
  LogicalSize size = kPetWindowSize;
};
// The pet window: label "pet", the root page, transparent, undecorated, always on top, not in
// the task bar, with a menu of its own.
WindowConfig pet_window_config(PetWindowStart start = {});
// The program's name and its reverse-DNS identifier, as it was built.
std::string product_name();
std::string identifier();
// XDG data home / the identifier, e.g. ~/.local/share/com.tidewisp.pet
std::filesystem::path data_dir();
// "<product name>/<version>", sent with every HTTP request of the pages.
std::string user_agent();
// The endpoint the pages talk to: the one the program was built with, or a test's own.
std::string service_url(const std::string& test_service_url = "");
// The host of the pet service's endpoint: the one host the pages reach over HTTPS.
Result<std::string> service_host(const std::string& service_url);
// Each window may call what contract/permissions.json grants it, nothing else; HTTPS reaches
// `https_host` only.
PermissionSet app_permissions(const std::string& https_host);
// Identity, windows, data directory and permission set; the pages get `service_url` as their
// endpoint and its host is the HTTP scope's. An error when that URL cannot be used.
Result<AppContext> make_context(const std::string& service_url, PetWindowStart pet = {});

}  // namespace tw
