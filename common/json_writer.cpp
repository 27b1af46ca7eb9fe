/*
 * Writes JSON text into a string as the calls arrive, and re-lays finished text with line breaks.
 * Each value or key goes through separate() before its own text, which places commas from a stack
 * with one flag per open container. Value() walks a decoded value recursively through the same
 * calls. Begin and End calls must pair up, and one value must follow each Key.
 */
#include "common/json_writer.h"

#include <algorithm>
#include <cmath>

#include "common/number_text.h"
#include "common/streamed_json.h"

namespace solvane {

void AppendJsonNumber(std::string& out, double value) {
  const double magnitude = std::fabs(value);
  const DecimalDigits number = ShortestDigits(value);
  // Zero is also below 1e-6, so it is tested apart and comes out as 0. 1e21 becomes 1e+21, while
  // 1e20 is written out in full.
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    AppendScientific(out, number, 1);
  } else {
    AppendPlain(out, number);
  }
}

JsonWriter::JsonWriter(StreamedJson& target) : out(&target.Text()), streamed(&target) {}

void JsonWriter::separate() {
  if (afterKey) {
    // The comma went in before the key, so its value takes none.
    afterKey = false;
    return;
  }
  if (needsComma.empty()) return;
  if (needsComma.back()) out->push_back(',');
  needsComma.back() = true;
}

void JsonWriter::BeginObject() {
  separate();
  out->push_back('{');
  // Pushed only after separate(), so that the enclosing container's flag decides whether a comma
  // is due.
  needsComma.push_back(false);
}

void JsonWriter::EndObject() {
  needsComma.pop_back();
  out->push_back('}');
}

void JsonWriter::BeginArray() {
  separate();
  out->push_back('[');
  needsComma.push_back(false);
}

void JsonWriter::EndArray() {
  needsComma.pop_back();
  out->push_back(']');
}

void JsonWriter::Key(std::string_view name) {
  separate();
  AppendJsonString(*out, name);
  out->push_back(':');
  afterKey = true;
}

void JsonWriter::String(std::string_view text) {
  separate();
  AppendJsonString(*out, text);
}

void JsonWriter::Bool(bool value) {
  separate();
  *out += value ? "true" : "false";
}

void JsonWriter::Null() {
  separate();
  *out += "null";
}

void JsonWriter::Number(double value) {
  separate();
  AppendJsonNumber(*out, value);
}

void JsonWriter::Integer(std::int64_t value) {
  separate();
  *out += std::to_string(value);
}

void JsonWriter::Raw(std::string_view compactJson) {
  separate();
  *out += compactJson;
}

void JsonWriter::Value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      Bool(value.get<bool>());
      return;
    case Json::value_t::number_integer:
      Integer(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      separate();
      *out += std::to_string(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      Number(value.get<double>());
      return;
    case Json::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      if (streamed != nullptr && text.size() >= StreamedJson::kReferencedFrom) {
        separate();
        streamed->AppendString(text, JsonStringForm::Quoted);
        // The string now sits in a part of its own, so Text() opens a new part after it. Through
        // the old pointer, later text would land ahead of the string.
        out = &streamed->Text();
        return;
      }
      String(text);
      return;
    }
    case Json::value_t::array:
      BeginArray();
      for (const Json& element : value) Value(element);
      EndArray();
      return;
    case Json::value_t::object:
      BeginObject();
      for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
        Key(name);
        Value(member);
      }
      EndObject();
      return;
    default:
      Null();
      return;
  }
}

std::string EncodeJson(const Json& value) {
  std::string out;
  JsonWriter writer(out);
  writer.Value(value);
  return out;
}

std::string IndentJson(std::string_view compactJson, std::size_t maxIndentLevels) {
  std::string out;
  out.reserve(compactJson.size() * 2);
  int depth = 0;
  auto newline = [&] {
    out.push_back('\n');
    out.append(std::min(static_cast<std::size_t>(depth), maxIndentLevels) * 2, ' ');
  };
  const std::size_t size = compactJson.size();
  for (std::size_t i = 0; i < size; ++i) {
    const char c = compactJson[i];
    switch (c) {
      case '"': {
        // A string goes out as one run, up to its closing quote (an escaped one does not end it).
        std::size_t end = i + 1;
        while (end < size && compactJson[end] != '"') end += compactJson[end] == '\\' ? 2U : 1U;
        // Steps past the closing quote. After a backslash at the very end of the text, `end` may
        // already exceed the size, which the minimum corrects.
        end = std::min(end + 1, size);
        out.append(compactJson, i, end - i);
        // The loop's own increment then moves to the byte after the string.
        i = end - 1;
        break;
      }
      case '{':
      case '[':
        out.push_back(c);
        if (i + 1 < compactJson.size() &&
            (compactJson[i + 1] == '}' || compactJson[i + 1] == ']')) {
          // Taking the closer here leaves `depth` unchanged, since its own case will not run.
          out.push_back(compactJson[++i]);
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        // Lowered before the line break, so that the closer lines up with the line that opened it.
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace solvane
