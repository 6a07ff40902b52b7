#pragma once
// The host's seven commands as operation rows, answered on the event loop; none of them waits
// on it. Their names, arguments and results are the contract's; the rows read the arguments
// and refuse unreadable ones with a text naming the argument and the command.
#include <string>

#include "shell/operation.hpp"
#include "shell/shell.hpp"

namespace tw {
// The rows, one per command of the contract.
CommandRows command_rows();
// Runs the row named exactly `name`, as a page's call would once admitted; `reply` is called
// exactly once: before the call returns, or later from the event loop for the two probes.
void dispatch_command(Shell& shell, const std::string& name, const Json& args, Reply reply);
}  // namespace tw
