// The fast reader must never change what a text decodes to: on every case below DecodeJson (fast
// way first) and the general reader alone give the same value, to the bit, or both fail.
#include "common/json_readers.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "common/json_writer.h"
#include "common/utf8.h"

namespace solvane {
namespace {

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

// The encoded value (which tells -0 from 0), or the fact of an error.
std::string outcome(const Result<Json>& value) { return value ? EncodeJson(*value) : "error"; }

TEST(JsonReaders, DecodeJsonAgreesWithTheGeneralReaderOnUnusualTexts) {
  const std::string cases[] = {
      "-0",
      "[-0, 0, -0.0, 0.0]",
      "{\"a\":-0}",
      "1e400",
      "-1e400",
      "1e-400",
      "-1e-400",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "123456789012345678901234567890",
      "0.1e1",
      "1E+2",
      "01",
      "1.",
      ".5",
      "-",
      "+1",
      "NaN",
      "Infinity",
      "tru",
      "nul",
      "\"\\ud83d\\ude00\"",
      "\"\\ud83d\"",
      "\"\\ude00\"",
      "\"\\ud83d\\u0041\"",
      "\"\\u0000\"",
      "\"a\\u00e9\\n\\/\"",
      "\"\\x\"",
      "\"tab\there\"",
      "\xEF\xBB\xBF{}",
      "{\"a\":1,\"a\":2}",
      "{\"a\":1,}",
      "[1,]",
      "[1 2]",
      "{\"a\" 1}",
      "  \t\r\n 42 \n",
      "",
      "   ",
      "{} {}",
      "{}x",
      "\"abc",
      "[\"\\u00\"]",
      nested(9999),
      nested(10000),
      nested(10001),
      "{\"k\":" + nested(9999) + "}",
      "{\"k\":" + nested(10000) + "}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size() > 40 ? text.substr(0, 40) + "..." : text);
    for (JsonInput mode : {JsonInput::WholeText, JsonInput::FirstValue}) {
      EXPECT_EQ(outcome(DecodeJson(text, mode)), outcome(DecodeJsonGeneral(text, mode)));
    }
    if (auto fast = TryDecodeJsonFast(text, 0)) {
      EXPECT_EQ(EncodeJson(*fast), outcome(DecodeJsonGeneral(text, JsonInput::WholeText)));
    }
  }
}

// DecodeJson gives a text to the fast reader before checking its UTF-8: the fast reader must
// refuse every invalid byte, wherever it is, so that the text is repaired first.
TEST(JsonReaders, InvalidUtf8IsRepairedBeforeAnyReaderSeesIt) {
  const std::string cases[] = {
      "\"a\xff\"",
      "\"\x80\"",
      "\"cut \xe2\x82\"",
      "\"overlong \xc0\xaf\"",
      "\"surrogate \xed\xa0\x80\"",
      "\"above U+10FFFF \xf4\x90\x80\x80\"",
      "{\"k\xfe\":1}",
      "[1,\"\xf0\x9f\x98\"]",
      "\xff",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(TryDecodeJsonFast(text, 0));
    EXPECT_EQ(outcome(DecodeJson(text, JsonInput::WholeText)),
              outcome(DecodeJsonGeneral(RepairUtf8(text), JsonInput::WholeText)));
  }
}

TEST(JsonReaders, LargeTextsGoTheFastWayAndBuffersAreReadInPlace) {
  std::string page;
  while (page.size() < (1 << 20))
    page += "<p class=\"a\">Tom & \\ caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80</p>\n";
  std::string body = R"({"success":true,"data":)";
  AppendJsonString(body, page);
  body += R"(,"n":[1.5,-2,3e3]})";

  auto fast = TryDecodeJsonFast(body, 0);
  ASSERT_TRUE(fast);
  EXPECT_EQ(EncodeJson(*fast), outcome(DecodeJsonGeneral(body, JsonInput::WholeText)));

  std::string buffer;
  buffer.reserve(body.size() + kJsonReadPadding);
  buffer = body;
  auto inPlace = DecodeJsonBuffer(buffer, JsonInput::FirstValue);
  ASSERT_TRUE(inPlace);
  EXPECT_EQ(FindKey(*inPlace, "data")->get_ref<const std::string&>(), page);
}

}  // namespace
}  // namespace solvane
