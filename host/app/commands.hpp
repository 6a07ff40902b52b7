#pragma once
// The host's seven commands, answered on the event loop; none of them waits on it.
#include <string>

#include "shell/shell.hpp"

namespace tw {
// Matches the name exactly and reads typed arguments; refuses unknown names and unreadable
// arguments with a text naming the argument and the command. `reply` is called exactly once:
// before the call returns, or later from the event loop for the two probes.
void dispatch_command(Shell& shell, const std::string& name, const Json& args, Reply reply);
}  // namespace tw
