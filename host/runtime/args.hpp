#pragma once
// The one reader of a call's arguments: each value is read by its key and checked against its
// type, and a refusal (bad_argument) names the argument and the call, in one of two wordings:
// commands and window operations say "invalid argument "x" of command "move_pet_window":
// expected a signed 32-bit integer, got 12.5", facilities "store.get: argument "key" must be a
// text".
#include <cstdint>
#include <string>
#include <string_view>

#include "json.hpp"
#include "result.hpp"

namespace tw {

enum class ArgWording { expected, must_be };

class ArgReader {
 public:
  // `subject` names the call in refusals: "command \"move_pet_window\"", "store.get".
  ArgReader(const Json& args, std::string subject, ArgWording wording = ArgWording::expected)
      : args_(args), subject_(std::move(subject)), wording_(wording) {}

  Result<int32_t> i32(std::string_view key) const;
  Result<uint16_t> u16(std::string_view key) const;
  // Any finite number.
  Result<double> number(std::string_view key) const;
  // A boolean; a missing key or null reads as `fallback`.
  Result<bool> optional_bool(std::string_view key, bool fallback) const;
  Result<std::string> text(std::string_view key) const;
  // Any value, null included; only a missing key is refused.
  Result<Json> value(std::string_view key) const;

  // A refusal of argument `key` in this reader's words; `why` is worded for them ("missing",
  // "expected ..." or "is missing", "must be ...").
  Error refuse(std::string_view key, const std::string& why) const;

 private:
  Result<int64_t> integer(std::string_view key, int64_t min, int64_t max, const char* description) const;
  const Json* find(std::string_view key) const;

  const Json& args_;
  std::string subject_;
  ArgWording wording_;
};

}  // namespace tw
