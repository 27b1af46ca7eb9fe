// The JSON wire rules: what decodes, and the exact bytes the encoder writes.
#include <gtest/gtest.h>

#include <cmath>

#include "common/json.h"
#include "common/json_writer.h"
#include "common/utf8.h"

namespace solvane {
namespace {

// Four spellings of seven: 70e-1 is 70 × 0.1. All must end up as the same stored double.
TEST(JsonDecode, NumbersAreDoublesWhateverTheirSpelling) {
  for (const char* text : {"7", "7.0", "7e0", "70e-1"}) {
    SCOPED_TRACE(text);
    auto value = DecodeJson(text, JsonInput::WholeText);
    ASSERT_TRUE(value);
    // Reading the value as a double would also succeed on a stored integer, so the type is checked
    // separately: "7" must be held as a double too.
    EXPECT_TRUE(value->is_number_float());
    EXPECT_EQ(value->get<double>(), 7.0);
  }
}

TEST(JsonDecode, WholeTextRejectsTrailingContentFirstValueIgnoresIt) {
  EXPECT_TRUE(DecodeJson(" {\"a\":1} \n", JsonInput::WholeText));
  EXPECT_FALSE(DecodeJson("{\"a\":1} x", JsonInput::WholeText));
  EXPECT_FALSE(DecodeJson("{} {}", JsonInput::WholeText));
  // FirstValue stops after the closing brace of {"a":1}. The size of 1 shows that the second
  // object was not merged into the first.
  auto first = DecodeJson("{\"a\":1}{\"b\":2} garbage", JsonInput::FirstValue);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 1U);
  // FirstValue forgives only what follows a value. One complete value is still required, so empty
  // and cut-off texts fail.
  EXPECT_FALSE(DecodeJson("", JsonInput::FirstValue));
  EXPECT_FALSE(DecodeJson("{\"a\":", JsonInput::FirstValue));
}

TEST(JsonDecode, InvalidUtf8InStringsReadsAsReplacementCharacter) {
  // The literal is split after \xff because a hex escape takes every hex digit that follows it,
  // and 'b' is one.
  auto value = DecodeJson(
      "\"a\xff"
      "b\"",
      JsonInput::WholeText);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->get<std::string>(),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(JsonDecode, ErrorsCarryTheParserWordingWithoutItsTag) {
  auto value = DecodeJson("", JsonInput::WholeText);
  ASSERT_FALSE(value);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: any tag before the wording makes it fail.
  EXPECT_EQ(value.error().Text().rfind("parse error", 0), 0U) << value.error().Text();
}

TEST(JsonDecode, NestingIsBounded) {
  // One bracket more than the limit. The text is also never closed and would fail without any
  // limit, so the wording checked below is what proves that the depth was the cause.
  const std::string deep(kMaxJsonDepth + 1, '[');
  auto value = DecodeJson(deep, JsonInput::WholeText);
  ASSERT_FALSE(value);
  EXPECT_NE(value.error().Text().find("nesting depth"), std::string::npos);
}

TEST(JsonDecode, DuplicateKeysKeepTheLastValue) {
  // The two values differ in type, so the output shows that the later one replaces the earlier one
  // outright and nothing is merged.
  auto value = DecodeJson(R"({"a":1,"a":[2]})", JsonInput::WholeText);
  ASSERT_TRUE(value);
  EXPECT_EQ(EncodeJson(*value), R"({"a":[2]})");
}

TEST(FindMember, ExactKeyFirstThenAnyLetterCase) {
  auto object = DecodeJson(R"({"METHOD":"upper","Method":"mixed"})", JsonInput::WholeText);
  ASSERT_TRUE(object);
  // "METHOD" also matches when case is ignored and sorts earlier, since 'E' is 0x45 and 'e' is
  // 0x65. Getting "mixed" therefore proves that the exact key is tried first.
  ASSERT_NE(FindMember(*object, "Method"), nullptr);
  EXPECT_EQ(*FindMember(*object, "Method"), "mixed");
  ASSERT_NE(FindMember(*object, "method"), nullptr);
  EXPECT_EQ(*FindMember(*object, "method"), "upper");  // first in byte order
  EXPECT_EQ(FindMember(*object, "params"), nullptr);
  // A value that is not an object gives null, just as an absent key does.
  EXPECT_EQ(FindMember(Json::array(), "method"), nullptr);
}

// The input is decoded and encoded again; expected is the exact text that must come out.
struct EncodeCase {
  const char* input;
  const char* expected;
};

TEST(JsonEncode, RoundTripsToTheSystemsForm) {
  // Numbers are doubles written with the shortest digits that read back the same, so
  // 12345678901234567890 ends in 000. Of the values here, 1e20 and 0.000001 are written out in
  // full, while 1e21 and 0.0000001 take an exponent. Object keys come out in byte order: 'B'
  // (0x42), '_' (0x5f), 'a' (0x61).
  const EncodeCase cases[] = {
      {"1", "1"},
      {"1.0", "1"},
      {"1.5", "1.5"},
      {"-0.25", "-0.25"},
      {"100000", "100000"},
      {"1e6", "1000000"},
      {"12345678901234567890", "12345678901234567000"},
      {"1e20", "100000000000000000000"},
      {"1e21", "1e+21"},
      {"1.5e300", "1.5e+300"},
      {"0.000001", "0.000001"},
      {"0.0000001", "1e-7"},
      {"1.25e-10", "1.25e-10"},
      {"0", "0"},
      {R"({"b":1,"a":{"d":null,"c":[true,false]}})", R"({"a":{"c":[true,false],"d":null},"b":1})"},
      {R"({"B":1,"a":2,"_":3})", R"({"B":1,"_":3,"a":2})"},
      {R"("<a href=\"x\">&amp;</a>")", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\"line\\u2028para\\u2029\"", R"("line\u2028para\u2029")"},
      {R"("tab\tnl\ncr\rbs\\ctl\u0001")", R"("tab\tnl\ncr\rbs\\ctl\u0001")"},
      {"\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"[]", "[]"},
      {"{}", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto value = DecodeJson(c.input, JsonInput::WholeText);
    ASSERT_TRUE(value) << value.error().Text();
    EXPECT_EQ(EncodeJson(*value), c.expected);
  }
}

TEST(JsonEncode, InvalidUtf8NeverReachesTheOutput) {
  std::string out;
  // \xC3 needs a continuation byte and meets '(', so it alone is replaced and '(' stays. The
  // surrogate \xED\xA0\x80 is replaced byte by byte, giving three marks, and \xF5 can start no
  // sequence.
  AppendJsonString(out, "a\xC3(b\xED\xA0\x80z\xF5");
  EXPECT_EQ(out, R"("a\ufffd(b\ufffd\ufffd\ufffdz\ufffd")");
}

// Large strings are measured before they are written; the measure must be the written size.
TEST(JsonEncode, EncodedSizeIsTheWrittenSize) {
  // Repeats a mix of markup, control characters, multi-byte sequences and an invalid byte until
  // the text holds at least 204,800 bytes.
  std::string large;
  while (large.size() < (std::size_t{200} << 10)) {
    large += "<a href=\"x\">&amp;</a>\t\x01 caf\xC3\xA9 \xE2\x80\xA8\xF0\x9F\x98\x80 \xFF\\\n";
  }
  for (const std::string& text : {std::string(), std::string("plain"), large}) {
    std::string out = "prefix";
    AppendJsonString(out, text);
    // The 6 is the length of "prefix". The measure includes the enclosing quotes, so the empty
    // string counts as 2.
    EXPECT_EQ(EncodedJsonStringSize(text), out.size() - 6);
  }
}

// Strings are scanned sixteen bytes at a time and UTF-8 eight at a time: every kind of byte, at
// every offset of a block and across the edge of one, is written as it is alone.
TEST(JsonEncode, EveryKindOfByteAtEveryOffsetOfABlock) {
  struct Piece {
    std::string text;
    std::string quoted;  // as AppendJsonString writes it
    std::string plain;   // as AppendPlainJsonText writes it
    bool validUtf8;
  };
  const Piece pieces[] = {
      {"\"", R"(\")", R"(\")", true},
      {"\\", R"(\\)", R"(\\)", true},
      {"<", R"(\u003c)", "<", true},
      {">", R"(\u003e)", ">", true},
      {"&", R"(\u0026)", "&", true},
      {"\n", R"(\n)", R"(\n)", true},
      {"\t", R"(\t)", R"(\t)", true},
      {"\b", R"(\b)", R"(\u0008)", true},
      {"\f", R"(\f)", R"(\u000c)", true},
      {std::string(1, '\0'), R"(\u0000)", R"(\u0000)", true},
      {"\x1f", R"(\u001f)", R"(\u001f)", true},
      {" \x7f", " \x7f", " \x7f", true},
      {"\xc3\xa9", "\xc3\xa9", "\xc3\xa9", true},
      {"\xe4\xb8\xad", "\xe4\xb8\xad", "\xe4\xb8\xad", true},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", true},
      {"\xe2\x80\xa8", R"(\u2028)", "\xe2\x80\xa8", true},
      {"\xe2\x80\xa9", R"(\u2029)", "\xe2\x80\xa9", true},
      {"\xe2\x80\xaa", "\xe2\x80\xaa", "\xe2\x80\xaa", true},
      {"\xff", R"(\ufffd)", "\xff", false},
      {"\xe2\x82", R"(\ufffd\ufffd)", "\xe2\x82", false},
      {"\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)", "\xed\xa0\x80", false},
      {"\xc3\xa9\"\xe2\x80\xa8<", "\xc3\xa9\\\"\\u2028\\u003c", "\xc3\xa9\\\"\xe2\x80\xa8<", true},
  };
  // Forty bytes of filler hold two blocks of sixteen and half of a third, so the piece crosses the
  // edges at 16 and 32 as its offset grows.
  constexpr std::size_t kSpan = 40;
  for (const Piece& piece : pieces) {
    for (std::size_t offset = 0; offset <= kSpan; ++offset) {
      SCOPED_TRACE(piece.quoted + " at " + std::to_string(offset));
      const std::string before(offset, 'a');
      const std::string after(kSpan - offset, 'b');
      const std::string text = before + piece.text + after;
      const std::string quoted = "\"" + before + piece.quoted + after + "\"";
      const std::string plain = before + piece.plain + after;
      // The output starts non-empty, so a function that overwrites instead of appending is caught.
      std::string out = "x";
      AppendJsonString(out, text);
      EXPECT_EQ(out, "x" + quoted);
      // For "<" the quoted size is 40 + 6 + 2 = 48, while the plain size checked below is 40 + 1 =
      // 41.
      EXPECT_EQ(EncodedJsonStringSize(text), quoted.size());
      out = "x";
      AppendPlainJsonText(out, text);
      EXPECT_EQ(out, "x" + plain);
      EXPECT_EQ(PlainJsonTextSize(text), plain.size());
      EXPECT_EQ(IsValidUtf8(text), piece.validUtf8);
    }
  }
}

TEST(JsonEncode, ProgramIntegersStayIntegers) {
  // These numbers come from C++ integers and not from decoding, so they are not doubles. The keys
  // are still sorted on output: "code" comes before "default".
  const Json value = {{"default", 5}, {"code", -32601}};
  EXPECT_EQ(EncodeJson(value), R"({"code":-32601,"default":5})");
}

TEST(JsonWriter, RecordsKeepDeclaredOrderAndSpliceRawValues) {
  std::string out;
  JsonWriter writer(out);
  // Unlike the sorted keys of a Json value, keys written here keep the order of the calls, so "z"
  // stays ahead of "a".
  writer.BeginObject();
  writer.Key("z");
  writer.Bool(true);
  writer.Key("a");
  writer.BeginArray();
  // Raw text is copied as it stands but still counts as an element: the writer puts the comma
  // before 0.5 itself.
  writer.Raw(R"({"k":1})");
  writer.Number(0.5);
  writer.Null();
  writer.EndArray();
  writer.EndObject();
  EXPECT_EQ(out, R"({"z":true,"a":[{"k":1},0.5,null]})");
}

TEST(IndentJson, TwoBlanksPerLevelAndEmptyContainersOnOneLine) {
  // The string "x,:{" holds structural characters, which must neither break a line nor change the
  // depth.
  EXPECT_EQ(IndentJson(R"({"a":[1,{"b":"x,:{"}],"c":{},"d":[]})"),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": \"x,:{\"\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": []\n"
            "}");
  // A lone scalar has no structure to indent and comes back unchanged, even with an escaped quote
  // inside it.
  EXPECT_EQ(IndentJson("null"), "null");
  EXPECT_EQ(IndentJson(R"("a\"b")"), R"("a\"b")");
}

}  // namespace
}  // namespace solvane
