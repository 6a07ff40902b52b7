#include "facility.hpp"

namespace tw {

void Facility::call(Shell& shell, const Caller& caller, const std::string& operation, const Json& args,
                    Reply reply) const {
  const std::string what = std::string(name()) + "." + operation;
  const Operation* op = find_operation(operations_, operation);
  if (!op) return reply(fail(ErrorCode::unknown_operation, what + " is not an operation of " + std::string(title())));
  if (!args.is_object()) return reply(fail(ErrorCode::bad_argument, what + ": arguments must be an object"));
  op->run(shell, caller, args, std::move(reply));
}

}  // namespace tw
