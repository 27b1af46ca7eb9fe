// Small text helpers that every folder needs and that must agree everywhere: ASCII letter case,
// blank trimming, URLs in running text, comma lists and the system's wording of errno.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace solvane {

// Compares ASCII letters without regard to case; every other byte (UTF-8 included) must match
// exactly, so no locale can make two different names equal.
[[nodiscard]] bool EqualsIgnoringCase(std::string_view a, std::string_view b);
[[nodiscard]] bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

// `text` with the ASCII letters A-Z made lower-case.
[[nodiscard]] std::string AsciiLower(std::string_view text);

// Whether `c` is an ASCII letter A-Z or a-z.
[[nodiscard]] constexpr bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Where a URL that starts before `from` and runs on from it ends in running text: at a blank, a
// quote or the end, less the punctuation that belongs to the sentence ("at http://h:1/x: ...").
[[nodiscard]] std::size_t UrlEndInText(std::string_view text, std::size_t from);

// `text` without the blanks (space, tab, CR, LF, VT, FF) at either end.
[[nodiscard]] std::string_view TrimBlanks(std::string_view text);

// The non-empty entries of a list separated by `separator`, blanks around each entry removed.
[[nodiscard]] std::vector<std::string> SplitList(std::string_view text, char separator = ',');

// The system's wording of an errno value ("No such file or directory"); safe on any thread.
[[nodiscard]] std::string ErrnoText(int code);

// "<what>: <errno text>", e.g. "socket: Too many open files". Reads errno when no code is given.
[[nodiscard]] Error SystemError(std::string_view what, int code = errno);

}  // namespace solvane
