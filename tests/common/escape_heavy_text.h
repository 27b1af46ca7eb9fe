// Text that needs every kind of JSON escape the system writes, and every kind of UTF-8 it meets,
// at every offset: for tests of large strings encoded piece by piece.
#pragma once

#include <cstddef>
#include <string>

namespace solvane::testing {

// At least `size` bytes: markup ('<', '>', '&', quotes), a backslash, control characters, the
// line and paragraph separators, two-, three- and four-byte sequences, and invalid bytes (a
// stray continuation, a cut sequence, an overlong form, a surrogate, five continuations in a
// row). A run of padding that grows by one byte each time moves them across every alignment.
inline std::string EscapeHeavyText(std::size_t size) {
  static const std::string kUnit =
      "<a href=\"x\">&amp;</a>\\ \t\n\r\b\f\x01\x1f\x7f \xe2\x80\xa8 \xe2\x80\xa9 "
      "\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 \xff \x80 \xe2\x82 \xc0\xaf \xed\xa0\x80 "
      "\x80\x80\x80\x80\x80 plain text ";
  std::string text;
  text.reserve(size + kUnit.size() + 64);
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += kUnit;
    text.append(i % 61, 'x');
  }
  return text;
}

}  // namespace solvane::testing
