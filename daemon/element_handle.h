// Handles from the page outline ("e12", "f3e7") where commands take a CSS selector: a handle
// names the frames to enter (each by its iframe's handle in the document above) and the element
// in the innermost one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::daemon {

struct HandlePath {
  std::vector<std::string> frames;  // selectors of the iframes to enter, outermost first
  std::string framePath;            // the handle's frame parts ("f3" of "f3e7")
  std::string selector;             // the element's selector within the innermost document
};

// The path of `text` when it is a handle (see SplitHandle). Anything else (a CSS selector such as
// "e1" would be, were it not written as a handle) is nullopt, and stays a selector.
[[nodiscard]] std::optional<HandlePath> ParseHandle(std::string_view text);

// The CSS selector of the element whose own handle part is `part` ("e12") in its document.
[[nodiscard]] std::string HandleSelector(std::string_view part);

}  // namespace solvane::daemon
