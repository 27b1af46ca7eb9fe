// JSON values and the decoding rules that every peer of this system relies on: exactly one value
// or the first value of a stream, every number held as a double, invalid UTF-8 read as U+FFFD,
// and object keys matched exactly first and otherwise without regard to ASCII letter case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace solvane {

// Objects are std::map-backed, so iteration is in ascending byte order of the keys, which is
// the order in which the system writes every map.
using Json = nlohmann::json;

enum class JsonInput {
  WholeText,   // one value, white space around it allowed, nothing else
  FirstValue,  // the first value; whatever follows it is not read
};

// Nesting deeper than this is refused, so that no input can exhaust the stack of a recursive
// walk (encoding, formatting, destruction).
inline constexpr int kMaxJsonDepth = 10000;

// Decodes JSON text. Numbers come back as doubles whatever their spelling (7, 7.0 and 7e0 are
// the same value). The error text is the parser's own wording, without its exception tag.
[[nodiscard]] Result<Json> DecodeJson(std::string_view text, JsonInput mode);

// Bytes of spare capacity after a text that let DecodeJsonBuffer read it where it is.
inline constexpr std::size_t kJsonReadPadding = 64;

// DecodeJson of a whole buffer. With kJsonReadPadding bytes of spare capacity (reserve them
// when filling it) a large text is decoded without first being copied.
[[nodiscard]] Result<Json> DecodeJsonBuffer(const std::string& buffer, JsonInput mode);

// An upper bound on the memory that DecodeJsonBuffer takes to decode `text` (given its padding)
// and that the decoded value then holds, beyond the text itself, with `copiesOfStrings` more
// copies of its decoded strings (what a reader that passes them on makes); one pass, no
// decoding. A text of one long string costs about twice its length, one of many small values
// far more.
[[nodiscard]] std::uint64_t JsonDecodeMemory(std::string_view text, unsigned copiesOfStrings = 0);

// The member of `object` named `key`: the exact key when present, otherwise the first key
// (in byte order) that equals it without regard to ASCII letter case. Null when `object` is not
// an object or holds no such key. Never inserts.
[[nodiscard]] const Json* FindMember(const Json& object, std::string_view key);
[[nodiscard]] inline Json* FindMember(Json& object, std::string_view key) {
  return const_cast<Json*>(FindMember(std::as_const(object), key));
}

// The member of `object` named exactly `key`, as maps are read (no letter-case folding). Null when
// `object` is not an object or has no such key. Never inserts.
[[nodiscard]] const Json* FindKey(const Json& object, std::string_view key);

// Name of a value's JSON kind for messages ("string", "number", "object", ...).
[[nodiscard]] std::string_view JsonKindName(const Json& value);

}  // namespace solvane
