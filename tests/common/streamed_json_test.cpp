// Large strings encoded as the text is written: whatever the buffer size, the bytes handed out
// are exactly those of encoding the whole at once, and the size announced first is theirs.
#include "common/streamed_json.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json_writer.h"
#include "tests/common/escape_heavy_text.h"

namespace solvane {
namespace {

std::string readThrough(const StreamedJson& json, std::size_t limit) {
  std::string all;
  std::string buffer;
  StreamedJson::Cursor cursor(json);
  while (cursor.Fill(buffer, limit)) {
    all += buffer;
    buffer.clear();
  }
  return all;
}

TEST(StreamedJsonTest, EveryFormReadsAsTheWholeEncoding) {
  const std::string text = testing::EscapeHeavyText(3 << 20);
  std::string quoted;
  AppendJsonString(quoted, text);
  std::string plain;
  AppendPlainJsonText(plain, text);
  struct Case {
    const char* name;
    JsonStringForm form;
    const std::string& expected;
  };
  const Case cases[] = {
      {"quoted", JsonStringForm::Quoted, quoted},
      {"plain", JsonStringForm::Plain, plain},
      {"verbatim", JsonStringForm::Verbatim, text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamedJson json;
    json.Text() += "[1,";
    json.AppendString(text, c.form);
    json.Text() += ",2]";
    const std::string whole = "[1," + c.expected + ",2]";
    EXPECT_EQ(json.Size(), whole.size());
    EXPECT_EQ(json.Joined(), whole);
    EXPECT_EQ(json.Pieces().has_value(), c.form == JsonStringForm::Verbatim);
    // Buffers of odd sizes put every kind of escape and sequence across a cut somewhere.
    for (std::size_t limit :
         {std::size_t{1}, std::size_t{5}, std::size_t{4093}, StreamedJson::kWriteBytes}) {
      SCOPED_TRACE(limit);
      EXPECT_EQ(readThrough(json, limit), whole);
    }
  }
}

TEST(StreamedJsonTest, WriterLeavesLargeStringsOfKeptValuesInPlace) {
  const std::string large = testing::EscapeHeavyText(StreamedJson::kReferencedFrom);
  const Json value = {{"a", large}, {"b", {"small", large, 1.5}}, {"c", nullptr}};
  StreamedJson json;
  const Json& kept = json.Keep(value);
  JsonWriter writer(json);
  writer.BeginArray();
  writer.Value(kept);
  writer.String(large);  // copied: only values are left in place
  writer.EndArray();
  std::string expected = "[" + EncodeJson(value) + ",";
  AppendJsonString(expected, large);
  expected += "]";

  EXPECT_FALSE(json.Pieces().has_value());
  EXPECT_EQ(json.Size(), expected.size());
  EXPECT_EQ(json.Joined(), expected);
  EXPECT_EQ(readThrough(json, 1000), expected);
  // A text that refers to another is the other's bytes, in place.
  StreamedJson outer("{\"result\":");
  outer.AppendJson(json);
  outer.Text() += "}";
  EXPECT_EQ(outer.Joined(), "{\"result\":" + expected + "}");
  EXPECT_EQ(readThrough(outer, StreamedJson::kWriteBytes), "{\"result\":" + expected + "}");
}

}  // namespace
}  // namespace solvane
