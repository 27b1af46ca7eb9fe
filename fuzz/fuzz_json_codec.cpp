// The JSON codec: whatever decodes must encode to text that decodes to the same value and
// encodes to the same bytes again; the indented and generic-value forms must not fail either.
// The fast reader must agree with the general one, to the bit, wherever it gives a value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/json_readers.h"
#include "common/json_writer.h"
#include "common/utf8.h"
#include "common/value_format.h"

using namespace solvane;

namespace {

// The string escapes byte by byte, as plainly as they can be said: the fast encoders, which
// compare many bytes at once, must write exactly this. `system` picks the system's form (markup
// escaped, UTF-8 read and repaired, \b and \f short) over the plain one.
std::string escapedByteByByte(std::string_view text, bool system) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80 && system) {
      const std::size_t length = Utf8SequenceLength(text, pos);
      const std::string_view unit = text.substr(pos, length == 0 ? 1 : length);
      out += length == 0              ? std::string_view("\\ufffd")
             : unit == "\xe2\x80\xa8" ? std::string_view("\\u2028")
             : unit == "\xe2\x80\xa9" ? std::string_view("\\u2029")
                                      : unit;
      pos += unit.size();
      continue;
    }
    ++pos;
    const char* shortForm = c == '"'              ? "\\\""
                            : c == '\\'           ? "\\\\"
                            : c == '\n'           ? "\\n"
                            : c == '\r'           ? "\\r"
                            : c == '\t'           ? "\\t"
                            : c == '\b' && system ? "\\b"
                            : c == '\f' && system ? "\\f"
                                                  : nullptr;
    if (shortForm != nullptr) {
      out += shortForm;
    } else if (c < 0x20 || (system && (c == '<' || c == '>' || c == '&'))) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string quoted;
  AppendJsonString(quoted, input);
  if (quoted.size() != EncodedJsonStringSize(input)) std::abort();
  if (quoted != "\"" + escapedByteByByte(input, true) + "\"") std::abort();
  std::string plain;
  AppendPlainJsonText(plain, input);
  if (plain != escapedByteByByte(input, false) || plain.size() != PlainJsonTextSize(input)) {
    std::abort();
  }
  // The fast reader refuses invalid UTF-8 (DecodeJson repairs the text after it fails).
  if (auto fast = TryDecodeJsonFast(input, 0)) {
    if (!IsValidUtf8(input)) std::abort();
    auto general = DecodeJsonGeneral(input, JsonInput::WholeText);
    if (!general || EncodeJson(*general) != EncodeJson(*fast)) std::abort();
  }
  for (JsonInput mode : {JsonInput::WholeText, JsonInput::FirstValue}) {
    auto value = DecodeJson(input, mode);
    if (!value) continue;
    const std::string encoded = EncodeJson(*value);
    auto again = DecodeJson(encoded, JsonInput::WholeText);
    if (!again || *again != *value) std::abort();
    if (EncodeJson(*again) != encoded) std::abort();
    auto indented = DecodeJson(IndentJson(encoded), JsonInput::WholeText);
    if (!indented || *indented != *value) std::abort();
    (void)FormatValue(*value);
  }
  return 0;
}
