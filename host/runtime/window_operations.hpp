#pragma once
// The operations a page may call on its own window ("window.<name>"): queries answered in the
// pages' JSON shapes (physical pixels), moves, show and hide, and a drag that answers when it ends.
#include <vector>

#include "operation.hpp"

namespace tw {
std::vector<Operation> window_operations();
}  // namespace tw
