#include "ipc.hpp"

namespace tw {
namespace {

// At most `n` bytes of `text`, never ending inside a UTF-8 sequence.
std::string cut(const std::string& text, size_t n) {
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
  return text.substr(0, n) + "...";
}

}  // namespace

std::string wire_error(const Error& error) {
  // Appended, not "[" + name: GCC 12 at -O3 warns -Wrestrict wrongly on a literal + temporary.
  std::string out(1, '[');
  out.append(name_of(error.code)).append("] ").append(error.message);
  return out;
}

Result<Envelope> parse_envelope(const Json& message) {
  if (!message.is_object()) return fail(ErrorCode::malformed, "malformed call: expected an object {kind, name, args}");
  // Handlers copy and walk the arguments recursively; no call of ours comes near this depth.
  if (nested_deeper_than(message, kMaxCallDepth))
    return fail(ErrorCode::malformed,
                "malformed call: nested deeper than " + std::to_string(kMaxCallDepth) + " levels");
  auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string() || kind->get_ref<const std::string&>().empty())
    return fail(ErrorCode::malformed, "malformed call: \"kind\" must be a non-empty text");
  auto name = message.find("name");
  if (name == message.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
    return fail(ErrorCode::malformed, "malformed call: \"name\" must be a non-empty text");
  static constexpr std::string_view kinds[] = {"command", "facility", "window", "event", "app"};
  const auto& k = kind->get_ref<const std::string&>();
  bool known = false;
  for (auto candidate : kinds) known = known || candidate == k;
  if (!known) return fail(ErrorCode::malformed, "malformed call: unknown kind \"" + cut(k, 64) + "\"");
  const auto& n = name->get_ref<const std::string&>();
  if (n.size() > kMaxNameLength)
    return fail(ErrorCode::malformed, "malformed call: \"name\" is longer than " + std::to_string(kMaxNameLength) +
                                          " bytes (\"" + cut(n, 64) + "\")");
  for (char c : n)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return fail(ErrorCode::malformed, "malformed call: \"name\" contains a control character");

  Envelope envelope{k, name->get<std::string>(), Json::object()};
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    if (!args->is_object())
      return fail(ErrorCode::malformed, "malformed call \"" + envelope.name + "\": \"args\" must be an object");
    envelope.args = *args;
  }
  return envelope;
}

}  // namespace tw
