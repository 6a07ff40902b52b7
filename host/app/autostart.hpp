#pragma once
// Starting the pet at login: the desktop's autostart entry for this program,
// $XDG_CONFIG_HOME/autostart/com.tidewisp.pet.desktop. Whether it is on is whether that file is
// there (a user may delete it by hand), never a value of our own.
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/result.hpp"

namespace tw {

// The option the entry starts the program with: the pet in its place, no panel, no focus taken.
inline constexpr const char* kAutostartFlag = "--autostart";

std::filesystem::path autostart_entry_path();
bool autostart_enabled();

// The program the entry starts: `executable` when it is an installed program (it lies in a
// "bin" folder, as `cmake --install` and the package put it), otherwise the product's name, found
// on the PATH at login.
std::string autostart_program(const std::optional<std::filesystem::path>& executable);
// The running program's own file (/proc/self/exe), when it can be read.
std::optional<std::filesystem::path> running_executable();

// The entry's text, starting `program` (quoted as the desktop entry rules want).
std::string autostart_entry(const std::string& program);
// Writes the entry (atomically) or removes it; removing an absent entry succeeds.
Result<void> enable_autostart(const std::string& program);
Result<void> disable_autostart();

}  // namespace tw
