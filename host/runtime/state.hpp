#pragma once
// Typed application-wide state, one value per type, looked up by type.
#include <any>
#include <memory>
#include <typeindex>
#include <unordered_map>

#include "result.hpp"

namespace tw {

class StateRegistry {
 public:
  // A second registration of the same type is refused.
  template <class T>
  Result<void> manage(std::shared_ptr<T> value) {
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) return fail(std::string("state already managed: ") + typeid(T).name());
    return success();
  }

  // nullptr when the type was never registered.
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  std::unordered_map<std::type_index, std::any> values_;
};

}  // namespace tw
