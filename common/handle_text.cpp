/*
 * Cuts the text into letter-and-digit parts in one scan, then checks that all but the last start
 * with 'f'.
 */
#include "common/handle_text.h"

#include <cctype>

namespace solvane {

std::optional<HandleParts> SplitHandle(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != 'e' && text[at] != 'f') return std::nullopt;
    // The difference digits - at counts the letter too, so the limit of 10 allows nine digits.
    std::size_t digits = at + 1;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0) {
      ++digits;
    }
    // A part is a letter and 1 to 9 digits: handles count elements, never more.
    if (digits == at + 1 || digits - at > 10) return std::nullopt;
    parts.push_back(text.substr(at, digits - at));
    at = digits;
  }
  if (parts.empty()) return std::nullopt;
  HandleParts split;
  // "f3e7" gives frames {"f3"} and last "e7"; "e1e2" passes the scan but fails the loop below.
  split.last = parts.back();
  parts.pop_back();
  for (std::string_view part : parts) {
    if (part[0] != 'f') return std::nullopt;
  }
  split.frames = std::move(parts);
  return split;
}

}  // namespace solvane
