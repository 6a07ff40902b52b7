#include "args.hpp"

#include <cmath>
#include <limits>

namespace tw {
namespace {

std::string shown(const Json& v) {
  if (v.is_string()) return "text";
  if (v.is_boolean()) return "a boolean";
  if (v.is_null()) return "null";
  if (v.is_array()) return "a list";
  if (v.is_object()) return "an object";
  return v.dump();
}

}  // namespace

const Json* ArgReader::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Error ArgReader::refuse(std::string_view key, const std::string& why) const {
  // Appended, not "\"" + key: GCC 12 at -O3 warns -Wrestrict wrongly on a literal + temporary.
  std::string quoted(1, '"');
  quoted.append(key).push_back('"');
  if (wording_ == ArgWording::must_be)
    return fail(ErrorCode::bad_argument, subject_ + ": argument " + quoted + " " + why);
  return fail(ErrorCode::bad_argument, "invalid argument " + quoted + " of " + subject_ + ": " + why);
}

Result<int64_t> ArgReader::integer(std::string_view key, int64_t min, int64_t max, const char* description) const {
  const Json* v = find(key);
  if (!v) return refuse(key, "missing");
  const std::string expected = std::string("expected ") + description + ", got ";
  int64_t n = 0;
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(max)) return refuse(key, expected + v->dump());
    n = static_cast<int64_t>(u);
  } else if (v->is_number_integer()) {
    n = v->get<int64_t>();
  } else if (v->is_number_float()) {
    // Script numbers are doubles; a whole one is an integer, a fraction is not.
    double d = v->get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d || d < double(min) || d > double(max))
      return refuse(key, expected + v->dump());
    n = static_cast<int64_t>(d);
  } else {
    return refuse(key, expected + shown(*v));
  }
  if (n < min || n > max) return refuse(key, expected + v->dump());
  return n;
}

Result<int32_t> ArgReader::i32(std::string_view key) const {
  auto n =
      integer(key, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), "a signed 32-bit integer");
  if (!n) return n.error();
  return static_cast<int32_t>(*n);
}

Result<uint16_t> ArgReader::u16(std::string_view key) const {
  auto n = integer(key, 0, std::numeric_limits<uint16_t>::max(), "an unsigned 16-bit integer");
  if (!n) return n.error();
  return static_cast<uint16_t>(*n);
}

Result<double> ArgReader::number(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return refuse(key, "missing");
  if (!v->is_number()) return refuse(key, "expected a number, got " + shown(*v));
  double d = v->get<double>();
  if (!std::isfinite(d)) return refuse(key, "expected a finite number, got " + v->dump());
  return d;
}

Result<std::string> ArgReader::text(std::string_view key) const {
  const Json* v = find(key);
  if (v && v->is_string()) return v->get<std::string>();
  if (wording_ == ArgWording::must_be) return refuse(key, "must be a text");
  return refuse(key, v ? "expected a text, got " + shown(*v) : std::string("missing"));
}

Result<Json> ArgReader::value(std::string_view key) const {
  if (const Json* v = find(key)) return *v;
  return refuse(key, wording_ == ArgWording::must_be ? "is missing" : "missing");
}

Result<bool> ArgReader::optional_bool(std::string_view key, bool fallback) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return fallback;
  if (!v->is_boolean()) return refuse(key, "expected a boolean, got " + shown(*v));
  return v->get<bool>();
}

}  // namespace tw
