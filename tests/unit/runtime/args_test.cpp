#include "runtime/args.hpp"

#include <gtest/gtest.h>

using namespace tw;

namespace {

// The refusal's text, or "" when the read succeeded.
template <class T>
std::string refusal(const Result<T>& r) {
  if (r.ok()) return "";
  EXPECT_EQ(name_of(r.error().code), "bad_argument");
  return r.error().message;
}

}  // namespace

TEST(ArgReader, IntegersTakeWholeNumbersInRange) {
  const Json args = {{"a", 7}, {"b", -7.0}, {"c", 2.5}, {"d", "7"}, {"e", 2147483648LL}, {"f", 65535}, {"g", 65536}};
  const ArgReader in(args, "command \"move\"");
  EXPECT_EQ(*in.i32("a"), 7);
  EXPECT_EQ(*in.i32("b"), -7);
  EXPECT_EQ(refusal(in.i32("c")),
            "invalid argument \"c\" of command \"move\": expected a signed 32-bit integer, got 2.5");
  EXPECT_EQ(refusal(in.i32("d")),
            "invalid argument \"d\" of command \"move\": expected a signed 32-bit integer, got text");
  EXPECT_EQ(refusal(in.i32("e")),
            "invalid argument \"e\" of command \"move\": expected a signed 32-bit integer, got 2147483648");
  EXPECT_EQ(refusal(in.i32("z")), "invalid argument \"z\" of command \"move\": missing");
  EXPECT_EQ(*in.u16("f"), 65535);
  EXPECT_EQ(refusal(in.u16("g")),
            "invalid argument \"g\" of command \"move\": expected an unsigned 16-bit integer, got 65536");
  EXPECT_EQ(refusal(in.u16("b")),
            "invalid argument \"b\" of command \"move\": expected an unsigned 16-bit integer, got -7.0");
  // Not an object: every key is missing.
  EXPECT_EQ(refusal(ArgReader(Json::array({1}), "command \"move\"").i32("a")),
            "invalid argument \"a\" of command \"move\": missing");
}

TEST(ArgReader, NumbersBooleansTextsAndValuesInBothWordings) {
  const Json args = {{"n", 1.5}, {"b", true}, {"t", "x"}, {"z", nullptr}, {"s", "1"}};
  const ArgReader in(args, "window operation \"set_position\"");
  EXPECT_EQ(*in.number("n"), 1.5);
  EXPECT_EQ(refusal(in.number("s")),
            "invalid argument \"s\" of window operation \"set_position\": expected a number, got text");
  EXPECT_TRUE(*in.optional_bool("b", false));
  EXPECT_TRUE(*in.optional_bool("missing", true));
  EXPECT_FALSE(*in.optional_bool("z", false));
  EXPECT_EQ(refusal(in.optional_bool("t", false)),
            "invalid argument \"t\" of window operation \"set_position\": expected a boolean, got text");

  const ArgReader facility(args, "store.set", ArgWording::must_be);
  EXPECT_EQ(*facility.text("t"), "x");
  EXPECT_EQ(refusal(facility.text("n")), "store.set: argument \"n\" must be a text");
  EXPECT_EQ(refusal(facility.text("missing")), "store.set: argument \"missing\" must be a text");
  EXPECT_EQ(*facility.value("z"), Json(nullptr));
  EXPECT_EQ(refusal(facility.value("missing")), "store.set: argument \"missing\" is missing");
  EXPECT_EQ(refusal(in.text("n")),
            "invalid argument \"n\" of window operation \"set_position\": expected a text, got 1.5");
}
