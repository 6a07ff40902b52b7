#pragma once
// The host's seven commands, answered on the event loop.
#include <string>

#include "shell/shell.hpp"

namespace tw {
// Matches the name exactly and reads typed arguments; refuses unknown names and unreadable
// arguments with a text naming the argument and the command.
Result<Json> dispatch_command(Shell& shell, const std::string& name, const Json& args);
}  // namespace tw
