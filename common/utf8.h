// UTF-8 validation by the rules of RFC 3629 (no overlong forms, no surrogates, nothing above
// U+10FFFF), and repair of invalid input with U+FFFD, one replacement per invalid byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace solvane {

// Length of the valid UTF-8 sequence that starts at text[pos], or 0 when the byte there does not
// start one. text[pos] must exist.
[[nodiscard]] std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos);

[[nodiscard]] bool IsValidUtf8(std::string_view text);

// Copy of `text` with every byte that is not part of a valid sequence replaced by U+FFFD.
[[nodiscard]] std::string RepairUtf8(std::string_view text);

}  // namespace solvane
