// How much memory decoding a text can take, found in one pass without decoding it, so that a
// server can count it before the decoder runs. The figures are upper bounds measured on the
// shapes that cost most per byte: a long string (held by simdjson and again by the value), long
// arrays of one-digit numbers and of empty strings or containers, objects of short keys, and
// invalid UTF-8 (repaired to three bytes a byte before decoding).
#include <cstdint>

#include "common/json.h"
#include "common/utf8.h"

namespace solvane {
namespace {

// Each value or key: its place on simdjson's tape and structural index, the node that holds it
// (a map node for a member, a vector slot with the vector's spare room and its growth copy) and
// the heap block of a string or container.
constexpr std::uint64_t kBytesPerValue = 160;
// Each byte of a valid text: once in simdjson's string buffer, once in the decoded strings.
constexpr std::uint64_t kBytesPerByte = 2;
// Each byte of an invalid one: up to three in the repaired copy, and those three held twice.
constexpr std::uint64_t kBytesPerRepairedByte = 9;

}  // namespace

std::uint64_t JsonDecodeMemory(std::string_view text, unsigned copiesOfStrings) {
  // Every value but the first follows one of , : [ { outside a string, and every key one of , {
  // so counting those bounds the values and keys together.
  std::uint64_t values = 1;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == ',' || c == ':' || c == '[' || c == '{') {
      ++values;
    }
  }
  const bool valid = IsValidUtf8(text);
  const std::uint64_t perByte = valid ? kBytesPerByte : kBytesPerRepairedByte;
  const std::uint64_t decodedBytes = (valid ? 1 : 3) * text.size();
  return perByte * text.size() + kBytesPerValue * values + kJsonReadPadding +
         copiesOfStrings * decodedBytes;
}

}  // namespace solvane
