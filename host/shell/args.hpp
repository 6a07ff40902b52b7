#pragma once
// The one reader of a call's arguments: each value is read by its key and checked against its
// type, and a refusal names the argument and the call ("invalid argument "x" of command
// "move_pet_window": expected a signed 32-bit integer, got 12.5").
#include <cstdint>
#include <string>
#include <string_view>

#include "json.hpp"
#include "result.hpp"

namespace tw {

class ArgReader {
 public:
  // `subject` names the call in refusals: "command \"move_pet_window\"", "window operation ...".
  ArgReader(const Json& args, std::string subject) : args_(args), subject_(std::move(subject)) {}

  Result<int32_t> i32(std::string_view key) const;
  Result<uint16_t> u16(std::string_view key) const;
  // Any finite number.
  Result<double> number(std::string_view key) const;
  // A boolean; a missing key or null reads as `fallback`.
  Result<bool> optional_bool(std::string_view key, bool fallback) const;

  // A refusal of argument `key` in this reader's words.
  Error refuse(std::string_view key, const std::string& why) const;

 private:
  Result<int64_t> integer(std::string_view key, int64_t min, int64_t max, const char* description) const;
  const Json* find(std::string_view key) const;

  const Json& args_;
  std::string subject_;
};

}  // namespace tw
