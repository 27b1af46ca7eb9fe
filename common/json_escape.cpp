// The string escapes of the JSON this system writes, at close to memory speed for the pages of
// many megabytes it carries: sixteen bytes are compared at once, a run that needs no escape is
// copied a block at a time, and a size is counted a block at a time without writing anything.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/json_writer.h"
#include "common/utf8.h"

namespace solvane {
namespace {

// Sixteen lanes compared at once (SSE2 or NEON, whichever the target has). Lanes are signed, so
// that every byte from 0x80 on reads as negative.
constexpr std::size_t kBlockBytes = 16;
using Block = signed char __attribute__((vector_size(kBlockBytes)));

Block loadBlock(const char* at) {
  Block block;
  std::memcpy(&block, at, kBlockBytes);
  return block;
}

// A comparison's result (each lane 0 or all ones) as two words, lanes 0-7 and 8-15.
struct Lanes {
  std::uint64_t low;
  std::uint64_t high;
};

Lanes lanesOf(Block hits) {
  Lanes lanes{};
  std::memcpy(&lanes, &hits, sizeof lanes);
  return lanes;
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// The first lane that holds, or kBlockBytes.
std::size_t firstHit(Block hits) {
  const Lanes lanes = lanesOf(hits);
  const auto lane = [](std::uint64_t word) {
    return static_cast<std::size_t>(kLittleEndian ? std::countr_zero(word)
                                                  : std::countl_zero(word)) /
           8;
  };
  if (lanes.low != 0) return lane(lanes.low);
  if (lanes.high != 0) return 8 + lane(lanes.high);
  return kBlockBytes;
}

Block anyOf(Block block, std::string_view bytes) {
  Block hits{};
  for (const char byte : bytes) hits |= block == static_cast<signed char>(byte);
  return hits;
}

// What one byte becomes: itself (size 1) or its escape. Eight bytes, so that either is written
// with one fixed-size move and no branch.
struct ByteForm {
  char bytes[8];
  std::uint8_t size;
};

constexpr char kHex[] = "0123456789abcdef";

constexpr ByteForm unicodeEscape(unsigned code) {
  return {{'\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF], kHex[(code >> 4) & 0xF],
           kHex[code & 0xF], 0, 0},
          6};
}

// The two forms of string the system writes. Both escape the quote, the backslash and every
// control character, with JSON's short forms for `shortForms` (the letters in `shortLetters`)
// and "\\uXXXX" for the rest. The system's own form also escapes `markup`, so that a value in a
// page's script can never end it, and reads text as UTF-8 (see AppendJsonString); the plain
// form passes every byte from 0x80 on as it is (see AppendPlainJsonText).
struct StringForm {
  std::string_view shortForms;
  std::string_view shortLetters;
  std::string_view markup;
  bool readsUtf8;
};

constexpr StringForm kSystemForm{"\"\\\n\r\t\b\f", "\"\\nrtbf", "<>&", true};
constexpr StringForm kPlainForm{"\"\\\n\r\t", "\"\\nrt", "", false};

// What each byte becomes in a form. A form that reads UTF-8 never looks up a byte from 0x80 on.
template <const StringForm& Form>
constexpr std::array<ByteForm, 256> kByteForms = [] {
  std::array<ByteForm, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = {{static_cast<char>(c)}, 1};
  for (unsigned c = 0; c < 0x20; ++c) table[c] = unicodeEscape(c);
  for (const char c : Form.markup) {
    table[static_cast<unsigned char>(c)] = unicodeEscape(static_cast<unsigned char>(c));
  }
  for (std::size_t i = 0; i < Form.shortForms.size(); ++i) {
    table[static_cast<unsigned char>(Form.shortForms[i])] = {{'\\', Form.shortLetters[i]}, 2};
  }
  return table;
}();

// The lanes whose byte is not written as it is: escaped, or (in a form that reads UTF-8) from
// 0x80 on. In a signed lane `block < ' '` holds for those bytes as well as control characters.
template <const StringForm& Form>
Block needsAttention(Block block) {
  const Block escaped = (block < ' ') | anyOf(block, "\"\\") | anyOf(block, Form.markup);
  return Form.readsUtf8 ? escaped : escaped & (block >= 0);
}

// What the UTF-8 unit at text[pos] (a byte from 0x80 on) becomes: its own bytes when valid,
// except for U+2028 and U+2029, which a script cannot hold raw, and one U+FFFD per invalid byte.
struct Utf8Unit {
  std::size_t length;  // source bytes taken
  const char* escape;  // six bytes written instead, or null for the unit itself
};

Utf8Unit readUtf8Unit(std::string_view text, std::size_t pos) {
  const std::size_t length = Utf8SequenceLength(text, pos);
  if (length == 0) return {1, "\\ufffd"};
  if (length == 3 && static_cast<unsigned char>(text[pos]) == 0xE2 &&
      static_cast<unsigned char>(text[pos + 1]) == 0x80) {
    const auto last = static_cast<unsigned char>(text[pos + 2]);
    if (last == 0xA8) return {3, "\\u2028"};
    if (last == 0xA9) return {3, "\\u2029"};
  }
  return {length, nullptr};
}

// The one statement of the escapes of a form: walks `text`, telling `sink` what becomes of it.
// A block of sixteen bytes of which none needs attention goes whole (Run); in a block that holds
// one, each byte up to the first read as UTF-8 goes through the form's table (Byte), without a
// branch on what it is; a UTF-8 unit goes as its own bytes (Run) or as an escape (Replace).
template <const StringForm& Form, typename Sink>
void walkEscaped(std::string_view text, Sink& sink) {
  constexpr const std::array<ByteForm, 256>& kTable = kByteForms<Form>;
  const char* in = text.data();
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(in[pos]);
    if (text.size() - pos >= kBlockBytes) {
      const Block block = loadBlock(in + pos);
      if (firstHit(needsAttention<Form>(block)) == kBlockBytes) {
        sink.Run(in + pos, kBlockBytes);
        pos += kBlockBytes;
        continue;
      }
      const std::size_t ascii = Form.readsUtf8 ? firstHit(block < 0) : kBlockBytes;
      for (std::size_t i = 0; i < ascii; ++i) {
        sink.Byte(kTable[static_cast<unsigned char>(in[pos + i])]);
      }
      pos += ascii;
      if (ascii == kBlockBytes) continue;
    } else if (c < 0x80 || !Form.readsUtf8) {
      sink.Byte(kTable[c]);
      ++pos;
      continue;
    }
    const Utf8Unit unit = readUtf8Unit(text, pos);
    if (unit.escape != nullptr) {
      sink.Replace(unit.escape);
    } else {
      sink.Run(in + pos, unit.length);
    }
    pos += unit.length;
  }
}

// NOLINTBEGIN(readability-convert-member-functions-to-static): the sinks share one interface.
class SizeSink {
 public:
  void Run(const char* /*bytes*/, std::size_t count) { size += count; }
  void Byte(const ByteForm& form) { size += form.size; }
  void Replace(const char* /*escape*/) { size += 6; }
  std::size_t size = 0;
};

// Bytes that a WriteSink may write past the end of what it has written.
constexpr std::size_t kOverwrite = sizeof ByteForm::bytes;

// Writes at `out`, which must have room for the whole encoding and kOverwrite bytes more. A byte
// is written as eight: what lands past the encoding so far is written over next, and never
// passes the end of the whole by more than seven bytes.
class WriteSink {
 public:
  explicit WriteSink(char* at) : out(at) {}
  void Run(const char* bytes, std::size_t count) {
    std::memcpy(out, bytes, count);
    out += count;
  }
  void Byte(const ByteForm& form) {
    std::memcpy(out, form.bytes, sizeof form.bytes);
    out += form.size;
  }
  void Replace(const char* escape) {
    std::memcpy(out, escape, 6);
    out += 6;
  }
  char* out;
};
// NOLINTEND(readability-convert-member-functions-to-static)

template <const StringForm& Form>
std::size_t escapedSize(std::string_view text) {
  SizeSink sink;
  walkEscaped<Form>(text, sink);
  return sink.size;
}

template <const StringForm& Form>
char* writeEscaped(std::string_view text, char* out) {
  WriteSink sink(out);
  walkEscaped<Form>(text, sink);
  return sink.out;
}

// Appends `text` escaped, with `before` and `after` around it (quotes or nothing), growing `out`
// by `reserveAfter` more than that in the same allocation.
template <const StringForm& Form>
void appendEscaped(std::string& out, std::string_view text, std::string_view before,
                   std::string_view after, std::size_t reserveAfter = 0) {
  const std::size_t start = out.size();
  const std::size_t size = before.size() + escapedSize<Form>(text) + after.size();
  out.reserve(start + size + std::max(kOverwrite, reserveAfter));
  out.resize(start + size + kOverwrite);
  char* at = out.data() + start;
  at = std::copy(before.begin(), before.end(), at);
  at = writeEscaped<Form>(text, at);
  std::copy(after.begin(), after.end(), at);
  out.resize(start + size);
}

// Strings from this size on leave room for what follows them in the same allocation, so that the
// next bytes do not copy them into a buffer of twice the size.
constexpr std::size_t kLargeString = std::size_t{64} << 10;
constexpr std::size_t kRoomAfterLarge = 4096;

}  // namespace

std::size_t EncodedJsonStringSize(std::string_view text) {
  return 2 + escapedSize<kSystemForm>(text);
}

void AppendJsonStringContent(std::string& out, std::string_view text) {
  appendEscaped<kSystemForm>(out, text, {}, {});
}

void AppendJsonString(std::string& out, std::string_view text) {
  appendEscaped<kSystemForm>(out, text, "\"", "\"",
                             text.size() >= kLargeString ? kRoomAfterLarge : 0);
}

std::size_t PlainJsonTextSize(std::string_view text) { return escapedSize<kPlainForm>(text); }

void AppendPlainJsonText(std::string& out, std::string_view text) {
  appendEscaped<kPlainForm>(out, text, {}, {});
}

}  // namespace solvane
