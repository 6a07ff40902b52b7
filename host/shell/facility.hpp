#pragma once
// A host facility reachable from the pages (URL opener, key-value store, HTTP, credentials).
// Calls reach a facility only after the permission set has admitted them.
#include <string>
#include <string_view>
#include <vector>

#include "ipc.hpp"

namespace tw {

class Shell;

class Facility {
 public:
  virtual ~Facility() = default;
  // The prefix of its envelope names: "opener" for "opener.open_url".
  virtual std::string_view name() const = 0;
  // `operation` is the part after the dot; `reply` is called exactly once.
  virtual void call(Shell& shell, const Caller& caller, const std::string& operation, const Json& args,
                    Reply reply) = 0;
  // Scripts added to every page at document start (e.g. the opener's link-click script).
  virtual std::vector<std::string> page_scripts() const { return {}; }
};

}  // namespace tw
