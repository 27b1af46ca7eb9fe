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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string quoted;
  AppendJsonString(quoted, input);
  if (quoted.size() != EncodedJsonStringSize(input)) std::abort();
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
