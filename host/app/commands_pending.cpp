// Stand-ins until the command set and the setup hook land.
#include "commands.hpp"
#include "setup.hpp"

namespace tw {
Result<Json> dispatch_command(Shell&, const std::string& name, const Json&) {
  return fail("unknown command: " + name);
}
Result<void> setup(Shell& shell) { return shell.set_activation_policy(ActivationPolicy::accessory); }
}  // namespace tw
