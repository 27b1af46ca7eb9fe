#include "common/json_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "common/number_text.h"
#include "common/streamed_json.h"
#include "common/utf8.h"

namespace solvane {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The six bytes of "\\uXXXX" for a code unit.
std::string_view unicodeEscape(unsigned code, char (&buffer)[6]) {
  buffer[0] = '\\';
  buffer[1] = 'u';
  buffer[2] = kHex[(code >> 12) & 0xF];
  buffer[3] = kHex[(code >> 8) & 0xF];
  buffer[4] = kHex[(code >> 4) & 0xF];
  buffer[5] = kHex[code & 0xF];
  return {buffer, sizeof buffer};
}

// The escape of an ASCII byte: the short forms JSON has for some, "\\uXXXX" for the rest.
// `shortBackspaceAndFormFeed` picks \b and \f over \u0008 and \u000c.
std::string_view asciiEscape(unsigned char c, bool shortBackspaceAndFormFeed, char (&buffer)[6]) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      if (shortBackspaceAndFormFeed) return "\\b";
      break;
    case '\f':
      if (shortBackspaceAndFormFeed) return "\\f";
      break;
    default:
      break;
  }
  return unicodeEscape(c, buffer);
}

// True for bytes that the fast path cannot copy as they are.
constexpr bool needsAttention(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
}

constexpr auto kAttention = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = needsAttention(static_cast<unsigned char>(c));
  return table;
}();

// Sixteen bytes compared at once (SSE2 or NEON, whichever the target has), so that the long runs
// of a page that need no escape cost a few instructions per block instead of a branch per byte.
constexpr std::size_t kBlockBytes = 16;
using Block = signed char __attribute__((vector_size(kBlockBytes)));

// The index in a block of its first byte whose comparison `hits` holds, or kBlockBytes.
std::size_t firstHit(Block hits) {
  std::uint64_t halves[2];
  std::memcpy(halves, &hits, sizeof halves);
  for (std::size_t half = 0; half < 2; ++half) {
    if (halves[half] == 0) continue;
    const int bit = std::endian::native == std::endian::little ? std::countr_zero(halves[half])
                                                               : std::countl_zero(halves[half]);
    return half * 8 + static_cast<std::size_t>(bit) / 8;
  }
  return kBlockBytes;
}

// The first position from `pos` on of a byte that `inBlock` (on a Block, -1 in each lane that
// matches) or `oneByte` (on one byte) picks, or text.size(). Both must pick the same bytes.
template <typename InBlock, typename OneByte>
std::size_t findByte(std::string_view text, std::size_t pos, InBlock&& inBlock, OneByte&& oneByte) {
  const std::size_t size = text.size();
  for (; pos + kBlockBytes <= size; pos += kBlockBytes) {
    Block block;
    std::memcpy(&block, text.data() + pos, kBlockBytes);
    if (const std::size_t hit = firstHit(inBlock(block)); hit < kBlockBytes) return pos + hit;
  }
  while (pos < size && !oneByte(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

// The first byte from `pos` on that needsAttention picks. In a signed lane every byte from 0x80
// on is negative, so one comparison finds control characters and non-ASCII bytes together.
std::size_t findAttention(std::string_view text, std::size_t pos) {
  return findByte(
      text, pos,
      [](Block b) {
        return (b < ' ') | (b == '"') | (b == '\\') | (b == '<') | (b == '>') | (b == '&');
      },
      [](unsigned char c) { return kAttention[c]; });
}

// The first byte from `pos` on that JSON itself requires to be escaped.
std::size_t findRequiredEscape(std::string_view text, std::size_t pos) {
  return findByte(
      text, pos, [](Block b) { return ((b >= 0) & (b < ' ')) | (b == '"') | (b == '\\'); },
      [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; });
}

// The one statement of the string escapes: walks `text` as runs of bytes written as they are
// (`run(begin, length)`) and the escapes that replace the bytes between them (`escape(text)`).
template <typename Run, typename Escape>
void walkJsonString(std::string_view text, Run&& run, Escape&& escape) {
  char buffer[6];
  std::size_t runStart = 0;
  const std::size_t size = text.size();
  for (std::size_t pos = findAttention(text, 0); pos < size; pos = findAttention(text, pos)) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text, pos);
      const bool lineSeparator = length == 3 && c == 0xE2 &&
                                 static_cast<unsigned char>(text[pos + 1]) == 0x80 &&
                                 (static_cast<unsigned char>(text[pos + 2]) & 0xFE) == 0xA8;
      if (length != 0 && !lineSeparator) {
        pos += length;
        continue;
      }
      run(runStart, pos - runStart);
      if (lineSeparator) {
        escape(unicodeEscape(static_cast<unsigned char>(text[pos + 2]) == 0xA8 ? 0x2028U : 0x2029U,
                             buffer));
        pos += 3;
      } else {
        escape("\\ufffd");
        ++pos;
      }
      runStart = pos;
      continue;
    }
    run(runStart, pos - runStart);
    escape(asciiEscape(c, true, buffer));
    ++pos;
    runStart = pos;
  }
  run(runStart, size - runStart);
}

// The escapes of text written for a reader rather than for a page (see AppendPlainJsonText),
// walked as walkJsonString walks; every escape replaces one byte.
template <typename Run, typename Escape>
void walkPlainJsonText(std::string_view text, Run&& run, Escape&& escape) {
  char buffer[6];
  std::size_t runStart = 0;
  for (std::size_t pos = findRequiredEscape(text, 0); pos < text.size();
       pos = findRequiredEscape(text, pos + 1)) {
    run(runStart, pos - runStart);
    runStart = pos + 1;
    escape(asciiEscape(static_cast<unsigned char>(text[pos]), false, buffer));
  }
  run(runStart, text.size() - runStart);
}

// Strings from this size on are measured before they are written, so that the output grows once
// instead of being copied through doubling buffers; the slack leaves room for what follows them.
constexpr std::size_t kMeasuredFrom = std::size_t{64} << 10;
constexpr std::size_t kSlackAfterMeasured = 4096;

}  // namespace

std::size_t EncodedJsonStringSize(std::string_view text) {
  std::size_t size = 2;
  walkJsonString(
      text, [&size](std::size_t, std::size_t length) { size += length; },
      [&size](std::string_view escaped) { size += escaped.size(); });
  return size;
}

void AppendJsonStringContent(std::string& out, std::string_view text) {
  walkJsonString(
      text, [&](std::size_t start, std::size_t length) { out.append(text, start, length); },
      [&out](std::string_view escaped) { out += escaped; });
}

void AppendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + (text.size() >= kMeasuredFrom
                                ? EncodedJsonStringSize(text) + kSlackAfterMeasured
                                : text.size() + 2));
  out.push_back('"');
  AppendJsonStringContent(out, text);
  out.push_back('"');
}

std::size_t PlainJsonTextSize(std::string_view text) {
  std::size_t size = text.size();
  walkPlainJsonText(
      text, [](std::size_t, std::size_t) {},
      [&size](std::string_view escaped) { size += escaped.size() - 1; });
  return size;
}

void AppendPlainJsonText(std::string& out, std::string_view text) {
  walkPlainJsonText(
      text, [&](std::size_t start, std::size_t length) { out.append(text, start, length); },
      [&out](std::string_view escaped) { out += escaped; });
}

void AppendJsonNumber(std::string& out, double value) {
  const double magnitude = std::fabs(value);
  const DecimalDigits number = ShortestDigits(value);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    AppendScientific(out, number, 1);
  } else {
    AppendPlain(out, number);
  }
}

JsonWriter::JsonWriter(StreamedJson& target) : out(&target.Text()), streamed(&target) {}

void JsonWriter::separate() {
  if (afterKey) {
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
        end = std::min(end + 1, size);
        out.append(compactJson, i, end - i);
        i = end - 1;
        break;
      }
      case '{':
      case '[':
        out.push_back(c);
        if (i + 1 < compactJson.size() &&
            (compactJson[i + 1] == '}' || compactJson[i + 1] == ']')) {
          out.push_back(compactJson[++i]);
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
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
