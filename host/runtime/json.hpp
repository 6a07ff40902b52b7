#pragma once
#include <nlohmann/json.hpp>

namespace tw {
using Json = nlohmann::json;

// True when `value` nests arrays and objects more than `limit` levels deep (a scalar is 0 deep,
// [] is 1). Looks no deeper than `limit` + 1 levels, so a hostile value cannot exhaust the stack.
inline bool nested_deeper_than(const Json& value, int limit) {
  if (!value.is_structured()) return false;
  if (limit <= 0) return true;
  for (const auto& child : value)
    if (nested_deeper_than(child, limit - 1)) return true;
  return false;
}

}  // namespace tw
