// Port variables: a decimal integer with an optional sign and nothing else.
#include "common/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace solvane {
namespace {

// The whole text must match, so a space on either side, a second sign or a fraction gives no
// value. Both ends of the 64-bit range are accepted, and one above the maximum is refused rather
// than wrapped or clamped.
TEST(ParseDecimal, AcceptsOnlyPlainSignedIntegers) {
  const struct {
    const char* text;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"8990", 8990},
      {"+8990", 8990},
      {"-1", -1},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"abc", std::nullopt},
      {" 8990", std::nullopt},
      {"8990 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDecimal(c.text), c.expected);
  }
}

// The steps share one process-wide variable, so each sets the state it needs and the last removes
// it again.
TEST(EnvPortOr, FallsBackWhenUnsetEmptyOrMalformed) {
  ::unsetenv("SOLVANE_TEST_PORT");
  EXPECT_EQ(EnvPortOr("SOLVANE_TEST_PORT", 8989), 8989);
  ::setenv("SOLVANE_TEST_PORT", "", 1);
  EXPECT_EQ(EnvPortOr("SOLVANE_TEST_PORT", 8989), 8989);
  ::setenv("SOLVANE_TEST_PORT", "letters", 1);
  EXPECT_EQ(EnvPortOr("SOLVANE_TEST_PORT", 8989), 8989);
  ::setenv("SOLVANE_TEST_PORT", "+7", 1);
  // A result other than the fallback shows that the variable really is read, and that a plus sign
  // is allowed.
  EXPECT_EQ(EnvPortOr("SOLVANE_TEST_PORT", 8989), 7);
  ::unsetenv("SOLVANE_TEST_PORT");
}

TEST(EnvOr, EmptyCountsAsUnset) {
  ::setenv("SOLVANE_TEST_HOST", "", 1);
  EXPECT_EQ(EnvOr("SOLVANE_TEST_HOST", "localhost"), "localhost");
  ::setenv("SOLVANE_TEST_HOST", " spaced host ", 1);
  // Text is returned untrimmed, spaces included.
  EXPECT_EQ(EnvOr("SOLVANE_TEST_HOST", "localhost"), " spaced host ");
  ::unsetenv("SOLVANE_TEST_HOST");
}

}  // namespace
}  // namespace solvane
