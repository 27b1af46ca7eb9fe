// The text of the page outline's handles ("e12", "f3e7"): one or more parts, each a letter ("f"
// or "e") and 1 to 9 digits, every part but the last naming a frame. The daemon turns a handle
// into selectors; the MCP programs only need to tell which frame an element handle is in.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace solvane {

struct HandleParts {
  std::vector<std::string_view> frames;  // the frame parts, outermost first ("f3" of "f3e7")
  std::string_view last;                 // the element's (or the innermost iframe's) own part
};

// The parts of `text` when it is a handle, as views into it; nullopt for anything else (which
// stays a CSS selector).
[[nodiscard]] std::optional<HandleParts> SplitHandle(std::string_view text);

}  // namespace solvane
