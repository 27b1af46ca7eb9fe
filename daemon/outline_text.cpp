/*
 * Reads the marks, placeholders and element values that come with an outline, and prepares text
 * for the daemon's own notes. Handle marks and frame placeholders share one index reader. The
 * functions keep no state, and malformed input gives an empty result or a fixed substitute instead
 * of an error.
 */
#include "daemon/outline_text.h"

#include <algorithm>
#include <cctype>

#include "daemon/snapshot_script.h"
#include "daemon/webdriver_client.h"

namespace solvane::daemon {

namespace {

// An index as the script writes it: decimal digits, a handful at most.
constexpr std::size_t kMaxIndexDigits = 9;

// The index that starts at `at`, and where it ends.
std::optional<std::pair<std::size_t, std::size_t>> readIndex(std::string_view text,
                                                             std::size_t at) {
  // Nine digits keep the value below 1,000,000,000, so it cannot overflow. A tenth digit is left
  // unread for the caller to deal with.
  std::size_t end = at;
  std::size_t value = 0;
  while (end < text.size() && end - at < kMaxIndexDigits &&
         std::isdigit(static_cast<unsigned char>(text[end])) != 0) {
    value = value * 10 + static_cast<std::size_t>(text[end] - '0');
    ++end;
  }
  if (end == at) return std::nullopt;
  return std::pair{value, end};
}

}  // namespace

std::string ElementReference(const Json* value) {
  if (value == nullptr) return "";
  const Json* reference = FindMember(*value, kElementKey);
  return reference != nullptr && reference->is_string() ? reference->get<std::string>() : "";
}

std::optional<FramePlaceholder> ParsePlaceholder(std::string_view text) {
  if (text.size() < 3 || text[0] != kFramePlaceholder || (text[1] != 's' && text[1] != 'x')) {
    return std::nullopt;
  }
  auto index = readIndex(text, 2);
  // The index must reach the end of the text, so anything after the digits, a tenth digit
  // included, makes this no placeholder.
  if (!index || index->second != text.size()) return std::nullopt;
  return FramePlaceholder{index->first, text[1] == 's'};
}

std::string NameHandles(std::string_view line,
                        const std::function<std::string(std::size_t, char)>& name) {
  std::string named;
  named.reserve(line.size() + 8);
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t mark = line.find(kHandleMark, at);
    named.append(line.substr(at, mark == std::string_view::npos ? mark : mark - at));
    if (mark == std::string_view::npos) break;
    // Stepping past the mark first guarantees progress when no index follows: a mark before "z5"
    // gives "?z5". A mark before "e12 link" calls name(12, 'e') and resumes at the space. The
    // returned handle is not searched for marks again.
    at = mark + 1;
    if (at < line.size() && (line[at] == 'e' || line[at] == 'f')) {
      if (auto index = readIndex(line, at + 1)) {
        std::string handle = name(index->first, line[at]);
        named.append(handle.empty() ? "?" : handle);
        at = index->second;
        continue;
      }
    }
    named.push_back('?');
  }
  return named;
}

std::string OutlineNote(std::string_view text) {
  std::string note;
  note.reserve(text.size());
  for (char c : text) {
    if (c == '[' || c == ']') note.push_back('\\');
    // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
    // negative and turn into spaces. Line breaks and tabs do become spaces.
    note.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
  }
  return note;
}

std::string ShownOrigin(std::string_view origin) {
  if (origin == "null") return "an opaque origin";
  const bool plain = !origin.empty() && origin.size() <= 200 &&
                     origin.find("://") != std::string_view::npos &&
                     std::ranges::all_of(origin, [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                              std::string_view("+-.:/[]_%").find(c) != std::string_view::npos;
                     });
  return plain ? std::string(origin) : "an unknown origin";
}

}  // namespace solvane::daemon
