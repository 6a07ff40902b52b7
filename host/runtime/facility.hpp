#pragma once
// A host facility reachable from the pages (URL opener, key-value store, HTTP, credentials).
// Each facility declares its operations as a table of rows; calls reach a row only after the
// permission set has admitted them.
#include <string>
#include <string_view>
#include <vector>

#include "operation.hpp"

namespace tw {

class Facility {
 public:
  virtual ~Facility() = default;
  // The prefix of its envelope names: "opener" for "opener.open_url".
  virtual std::string_view name() const = 0;
  const std::vector<Operation>& operations() const { return operations_; }
  // Scripts added to every page at document start (e.g. the opener's link-click script).
  virtual std::vector<std::string> page_scripts() const { return {}; }

 protected:
  // Called once by each facility's constructor.
  void declare(std::vector<Operation> operations) { operations_ = std::move(operations); }

 private:
  std::vector<Operation> operations_;
};

}  // namespace tw
