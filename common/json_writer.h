// The one encoder of the JSON that this system writes. No library produces the format exactly:
// record members come in declared order, maps in ascending byte order of their keys, '<', '>',
// '&', U+2028 and U+2029 are escaped, invalid UTF-8 becomes \ufffd, and numbers take the shortest
// form that reads back as the same double, with an exponent only from 1e21 up or below 1e-6.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace solvane {

class StreamedJson;

// Appends `text` as a quoted JSON string.
void AppendJsonString(std::string& out, std::string_view text);

// What AppendJsonString writes between the quotes. Pieces of a string cut before a byte that
// does not continue a UTF-8 sequence encode to the pieces of its encoding.
void AppendJsonStringContent(std::string& out, std::string_view text);

// The number of bytes AppendJsonString writes for `text`, quotes included.
[[nodiscard]] std::size_t EncodedJsonStringSize(std::string_view text);

// Appends `text` with only the escapes JSON requires (quote, backslash, control characters) and
// no quotes, so that HTML and other text cost barely more than their own bytes. Byte by byte:
// the pieces of a text encode to the pieces of its encoding, wherever it is cut.
void AppendPlainJsonText(std::string& out, std::string_view text);

// The number of bytes AppendPlainJsonText writes for `text`.
[[nodiscard]] std::size_t PlainJsonTextSize(std::string_view text);

// Appends a double in the system's number form (1, 1.5, 1e+21, 1e-7, 12345678901234567000).
void AppendJsonNumber(std::string& out, double value);

// Streams compact JSON into a caller-owned string. Records use it to write their members in
// declared order; Value() writes any decoded value (maps sorted, numbers as above, integers
// that the program itself put into a value as plain integers).
class JsonWriter {
 public:
  explicit JsonWriter(std::string& target) : out(&target) {}
  // Writes into `target`. Value() leaves every string of StreamedJson::kReferencedFrom bytes and
  // more where it is (see StreamedJson::AppendString), so the values it writes must live as
  // long as `target`: StreamedJson::Keep is for that. Other members copy what they write.
  explicit JsonWriter(StreamedJson& target);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view name);
  void String(std::string_view text);
  void Bool(bool value);
  void Null();
  void Number(double value);
  void Integer(std::int64_t value);
  void Value(const Json& value);
  // Splices text that is already compact JSON (an encoded record) as the next value.
  void Raw(std::string_view compactJson);
  // Sends what is written from now on to `target`, so that a caller can leave a large value out
  // of the text and write the pieces around it separately.
  void ContinueIn(std::string& target) { out = &target; }

 private:
  void separate();

  std::string* out;
  StreamedJson* streamed = nullptr;
  // One flag per open container: whether the next value needs a comma before it.
  std::vector<bool> needsComma;
  bool afterKey = false;
};

// Compact encoding of a decoded value.
[[nodiscard]] std::string EncodeJson(const Json& value);

// Re-lays compact JSON with two blanks per level, one member or element per line, a blank after
// each colon, and empty objects and arrays kept as {} and []. The input must be compact JSON as
// this encoder writes it. Levels deeper than `maxIndentLevels` are indented as that level, so
// that deep nesting cannot make the text grow with the square of its depth.
[[nodiscard]] std::string IndentJson(std::string_view compactJson,
                                     std::size_t maxIndentLevels = SIZE_MAX);

}  // namespace solvane
