#pragma once
// The host's seven commands as operation rows, answered on the event loop; none of them waits
// on it. Their names, arguments and results are the contract's; the rows read the arguments
// and refuse unreadable ones with a text naming the argument and the command.
#include <string>

#include "runtime/operation.hpp"
#include "runtime/runtime.hpp"

namespace tw {
// The rows, one per command of the contract.
CommandRows command_rows();
}  // namespace tw
