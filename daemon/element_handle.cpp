#include "daemon/element_handle.h"

#include <cctype>

#include "daemon/snapshot_script.h"

namespace solvane::daemon {

std::string HandleSelector(std::string_view part) {
  return "[" + std::string(kHandleAttribute) + "=\"" + std::string(part) + "\"]";
}

std::optional<HandlePath> ParseHandle(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != 'e' && text[at] != 'f') return std::nullopt;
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
  HandlePath path;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i][0] != 'f') return std::nullopt;
    path.frames.push_back(HandleSelector(parts[i]));
    path.framePath.append(parts[i]);
  }
  path.selector = HandleSelector(parts.back());
  return path;
}

}  // namespace solvane::daemon
