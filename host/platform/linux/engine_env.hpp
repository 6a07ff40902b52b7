#pragma once
// Environment variables this process sets for the engines it runs in child processes (the web
// views' processes inherit them), and which programs started for the user must not inherit.
#include <string>
#include <vector>

namespace tw {

// Sets `name` unless the user has set it already; remembers it when it was set here.
void set_engine_default(const std::string& name, const std::string& value);

// The names set by set_engine_default, in the order they were set.
const std::vector<std::string>& engine_environment();

}  // namespace tw
