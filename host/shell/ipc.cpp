#include "ipc.hpp"

namespace tw {

Result<Envelope> parse_envelope(const Json& message) {
  if (!message.is_object()) return fail("malformed call: expected an object {kind, name, args}");
  auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string() || kind->get_ref<const std::string&>().empty())
    return fail("malformed call: \"kind\" must be a non-empty text");
  auto name = message.find("name");
  if (name == message.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
    return fail("malformed call: \"name\" must be a non-empty text");
  static constexpr std::string_view kinds[] = {"command", "facility", "window", "event", "app"};
  const auto& k = kind->get_ref<const std::string&>();
  bool known = false;
  for (auto candidate : kinds) known = known || candidate == k;
  if (!known) return fail("malformed call: unknown kind \"" + k + "\"");

  Envelope envelope{k, name->get<std::string>(), Json::object()};
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    if (!args->is_object()) return fail("malformed call \"" + envelope.name + "\": \"args\" must be an object");
    envelope.args = *args;
  }
  return envelope;
}

}  // namespace tw
