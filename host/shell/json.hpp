#pragma once
#include <nlohmann/json.hpp>

namespace tw {
using Json = nlohmann::json;
}
