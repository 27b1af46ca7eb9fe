// The two readers behind DecodeJson. The general one (nlohmann's SAX parser) takes any text and
// words every error; the fast one (simdjson) reads large texts many times faster but has no
// opinion on anything unusual: it returns a value only where the general one returns the same.
// DecodeJson tries the fast one first; the fuzz targets check that the two agree.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "common/json.h"

namespace solvane {

// The value of `text` when simdjson reads all of it as one value and the general reader would
// read exactly that value; nothing otherwise (a syntax error, trailing text, a number beyond
// 64 bits, an integer zero that may have been "-0", nesting beyond kMaxJsonDepth, no memory),
// and the caller falls back to the general reader, which also words every error.
// `readableBeyond` is how many bytes after the text may be read (its buffer's spare capacity):
// with kJsonReadPadding or more the text is read where it is, otherwise it is copied first.
// A text that is not valid UTF-8 anywhere gives nothing, so that the caller repairs it first.
[[nodiscard]] std::optional<Json> TryDecodeJsonFast(std::string_view text,
                                                    std::size_t readableBeyond);

// The general reader alone: DecodeJson without the fast way, for texts already valid UTF-8.
[[nodiscard]] Result<Json> DecodeJsonGeneral(std::string_view text, JsonInput mode);

}  // namespace solvane
