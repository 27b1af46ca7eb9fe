// The generic value format of ids in log lines and of script results.
#include "common/value_format.h"

#include <gtest/gtest.h>

#include "common/format.h"
#include "common/json.h"

namespace solvane {
namespace {

TEST(FormatValue, FollowsTheGenericValueFormat) {
  // Unlike the JSON encoder, this format turns to an exponent at 1000000 (1e+06) and writes at
  // least two exponent digits. Strings lose their quotes, so the output cannot be read back as
  // JSON. Map keys are sorted.
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {"42", "42"},
      {"3.0", "3"},
      {"0.5", "0.5"},
      {"-2.5", "-2.5"},
      {"100000", "100000"},
      {"1000000", "1e+06"},
      {"2500000", "2.5e+06"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"12345678901234567890", "1.2345678901234567e+19"},
      {"1e100", "1e+100"},
      {"true", "true"},
      {"null", "<nil>"},
      {R"("text")", "text"},
      {R"({"b":2,"a":"x"})", "map[a:x b:2]"},
      {R"([1,null,"y"])", "[1 <nil> y]"},
      {R"({"k":[1,{"z":false}],"e":{}})", "map[e:map[] k:[1 map[z:false]]]"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto value = DecodeJson(c.json, JsonInput::WholeText);
    ASSERT_TRUE(value);
    EXPECT_EQ(FormatValue(*value), c.expected);
  }
}

TEST(Format, SubstitutesVerbsInOrder) {
  // The id is a double, yet %v prints 7 without a decimal point, as FormatValue does.
  EXPECT_EQ(Format("Processing request: %s (ID: %v)", std::string("tools/list"), Json(7.0)),
            "Processing request: tools/list (ID: 7)");
  EXPECT_EQ(Format("Reading request body of length: %d", 166),
            "Reading request body of length: 166");
  // A doubled percent sign prints one and takes no argument. A default Json is null and prints as
  // <nil>.
  EXPECT_EQ(Format("id %v, 100%%", Json()), "id <nil>, 100%");
  // An Error prints as its full text, with the wrapping prefix first.
  EXPECT_EQ(Format("error: %v", Error::Wrap("outer: ", Error("inner"))), "error: outer: inner");
}

}  // namespace
}  // namespace solvane
