#pragma once
// Hands a start's command line to the copy of the program that already runs, over the session
// bus (GApplication's org.gtk.Application interface under the application's identifier).
#include <chrono>
#include <string>
#include <vector>

namespace tw::linux_desktop {

struct Handoff {
  enum class State {
    delivered,  // the running copy answered; `status` is its answer
    no_bus,     // no session bus; `error` says why
    no_owner,   // nobody holds the identifier on the bus
  };
  State state = State::no_owner;
  int status = 0;
  std::string error;
};

// Waits up to `wait` for a copy to hold `application_id` on the session bus (one that is still
// starting takes a moment), then sends it `argv` (program name first) and waits for its answer.
// Never becomes the running copy itself.
Handoff hand_to_running_copy(const std::string& application_id, const std::vector<std::string>& argv,
                             std::chrono::milliseconds wait);

}  // namespace tw::linux_desktop
