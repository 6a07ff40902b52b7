#pragma once
// The position payload of a panel-show request that waits for the panel page.
#include <mutex>
#include <optional>
#include <string>

namespace tw {

class PanelPending {
 public:
  void set(std::string payload) {
    std::lock_guard lock(mutex_);
    value_ = std::move(payload);
  }
  std::optional<std::string> peek() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    auto v = std::move(value_);
    value_.reset();
    return v;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> value_;
};

}  // namespace tw
