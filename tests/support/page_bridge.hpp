#pragma once
// A facility called the way a page calls it: an envelope through the product's Dispatcher, which
// grants the windows "pet" and "panel" every operation the facility declares, with the GLib
// loop turned until the answer comes. The facility stays the test's own.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "memory_runtime.hpp"
#include "runtime/dispatcher.hpp"
#include "runtime/ipc.hpp"

namespace tw {

// Turns the default main context until `done` holds; false (and a test failure) after `limit`.
bool turn_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

class PageBridge {
 public:
  // What one call got: its answer once it came, and how many answers came.
  struct Pending {
    std::optional<Result<Json>> result;
    int replies = 0;
  };

  explicit PageBridge(const Facility& facility, std::string https_host = "pets.example.com");

  // Posts "<facility>.<operation>" from `window`'s own page; `reply` gets the answer.
  void post(const std::string& operation, Json args, const std::string& window, Reply reply);
  // The same, the answer landing in the result.
  std::shared_ptr<Pending> start(const std::string& operation, Json args, const std::string& window = "panel");
  // The answer of a started call, the loop turned until it came (exactly once).
  Result<Json> wait(const std::shared_ptr<Pending>& pending,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));
  // start then wait.
  Result<Json> call(const std::string& operation, Json args, const std::string& window = "panel",
                    std::chrono::milliseconds limit = std::chrono::seconds(20));

  MemoryRuntime shell;

 private:
  std::string group_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace tw
