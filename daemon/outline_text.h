// The daemon's side of the outline text that kSnapshotScript writes: its handle marks and frame
// placeholders turned into handles and frame contents, and the daemon's own notes written so that
// nothing in them reads as page text or page text as them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace solvane::daemon {

// The reference of a WebDriver element value ({"element-6066-…": "…"}); empty for anything else.
[[nodiscard]] std::string ElementReference(const Json* value);

struct FramePlaceholder {
  std::size_t index;  // the frame's index into the outline's elements
  bool sameOrigin;
};
// The placeholder at the start of `text` (kFramePlaceholder, "s" or "x", the index); nullopt for
// anything else.
[[nodiscard]] std::optional<FramePlaceholder> ParsePlaceholder(std::string_view text);

// `line` with each handle mark (kHandleMark, a kind letter, an index) replaced by what `name`
// gives for that index and kind, or "?" where it gives nothing.
[[nodiscard]] std::string NameHandles(std::string_view line,
                                      const std::function<std::string(std::size_t, char)>& name);

// Text for one of the daemon's bracketed notes: on one line, its brackets escaped.
[[nodiscard]] std::string OutlineNote(std::string_view text);

// A frame's origin as its note shows it: "an opaque origin" for "null", and "an unknown origin"
// for anything that is not plainly an origin.
[[nodiscard]] std::string ShownOrigin(std::string_view origin);

}  // namespace solvane::daemon
