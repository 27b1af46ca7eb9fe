// The argument readers never convert between JSON kinds.
#include <gtest/gtest.h>

#include <limits>

#include "mcp/tools.h"

namespace solvane::mcp {
namespace {

// Reads literal JSON into an arguments object and checks what the integer, string and boolean
// readers take from it. A literal that does not parse fails the test and yields an empty value, so
// nothing is read from a missing result.
Json arguments(std::string_view text) {
  auto value = DecodeJson(text, JsonInput::WholeText);
  EXPECT_TRUE(value);
  return value ? *value : Json();
}

TEST(ArgumentReaders, IntegersTruncateTowardZeroAndOtherKindsGiveTheDefault) {
  // No case holds the number 5, so a 5 means the default was used. Integers pass through a double:
  // 9007199254740993 is 2^53 + 1 and becomes 2^53, and the largest 64-bit value rounds up to 2^63,
  // out of range, which gives the minimum.
  const struct {
    const char* json;
    std::int64_t expected;
  } cases[] = {
      {R"({"timeout":2.9})", 2},
      {R"({"timeout":-0.5})", 0},
      {R"({"timeout":-3})", -3},
      {R"({"timeout":0})", 0},
      {R"({"timeout":"10"})", 5},
      {R"({"timeout":true})", 5},
      {R"({"timeout":null})", 5},
      {R"({"Timeout":7})", 5},
      {R"({})", 5},
      {R"({"timeout":1e300})", std::numeric_limits<std::int64_t>::min()},
      {R"({"timeout":-1e300})", std::numeric_limits<std::int64_t>::min()},
      {R"({"timeout":9223372036854775807})", std::numeric_limits<std::int64_t>::min()},
      {R"({"timeout":-9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
      {R"({"timeout":9007199254740993})", 9007199254740992},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(getIntParam(arguments(c.json), "timeout", 5), c.expected);
  }
}

TEST(ArgumentReaders, StringsAndBooleansOnlyFromTheirOwnKind) {
  const Json args = arguments(R"({"s":"x","e":"","n":1,"b":true,"t":"true","z":null})");
  EXPECT_EQ(getStringParam(args, "s", "d"), "x");
  // An empty string is a value of the right kind, so it is kept.
  EXPECT_EQ(getStringParam(args, "e", "d"), "");
  EXPECT_EQ(getStringParam(args, "n", "d"), "d");
  EXPECT_EQ(getStringParam(args, "z", "d"), "d");
  EXPECT_EQ(getStringParam(args, "missing", "d"), "d");
  EXPECT_TRUE(getBoolParam(args, "b", false));
  EXPECT_FALSE(getBoolParam(args, "t", false));
  EXPECT_TRUE(getBoolParam(args, "n", true));
  EXPECT_EQ(getStringParam(Json::array(), "s", "d"), "d");
}

}  // namespace
}  // namespace solvane::mcp
