#pragma once
// One operation that pages may call, declared once as a row: its name, the URL scope its
// `args.url` must lie in, and what runs. Facilities and the dispatcher's own window and app
// calls are tables of these rows; the permission set grants them by name.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipc.hpp"
#include "url_scope.hpp"

namespace tw {

class Runtime;

using OperationHandler = std::function<void(Runtime&, const Caller&, const Json& args, Reply)>;

struct Operation {
  std::string_view name;  // "send"; the call's full name is "<group>.<name>", e.g. "http.send"
  UrlScope scope = UrlScope::none;
  OperationHandler run;
};

// The host's own commands ("command.<name>"): rows like every other, answering through `Reply`.
using CommandRows = std::vector<Operation>;

// The row named `name`, or nullptr.
inline const Operation* find_operation(std::span<const Operation> table, std::string_view name) {
  for (const auto& op : table)
    if (op.name == name) return &op;
  return nullptr;
}

}  // namespace tw
