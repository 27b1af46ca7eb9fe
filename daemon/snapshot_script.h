// The page outline that the snapshot action reads: a script that the browser runs in one
// document (and in the same-origin frames inside it) and that gives each element a command can
// act on a short handle, kept in the element's data-solvane-ref attribute so that it stays the
// same until the page replaces the element.
#pragma once

#include <string>

#include "common/json.h"

namespace solvane::daemon {

// The attribute that carries an element's handle ("e12", "f3") within its own document.
inline constexpr const char* kHandleAttribute = "data-solvane-ref";

// A function expression: (root, prefix, limit) => {text, more, error}.
//   root   CSS selector of the element to outline, or null for the whole document;
//   prefix the handle path of the frame the script runs in ("" at the top, "f3" in the frame
//          whose iframe element is f3 there, "f3f1" a level deeper);
//   limit  stop once the text holds at least this many UTF-16 units (each is at least one
//          UTF-8 byte, so the text then covers at least `limit` bytes).
// `text` is the outline, one item per line; `more` says the limit cut it short; `error` is set
// (and nothing else) when `root` matches nothing or is not a valid selector. A cross-origin
// iframe, which the script cannot enter, appears as its own line and then a placeholder line:
// its indentation, kFramePlaceholder and the frame's handle path, for the caller to replace with
// the frame's own outline.
extern const char* const kSnapshotScript;

// Starts a placeholder line (after its indentation). Page text never holds it: the script
// drops control characters from what it reads.
inline constexpr char kFramePlaceholder = '\x01';

// A function body for W3C "Execute Script" that calls `script` (a function expression) with
// `args` written into it as JSON, e.g. ScriptCall(kSnapshotScript, {nullptr, "", 40000}).
[[nodiscard]] std::string ScriptCall(const char* script, const Json& args);

}  // namespace solvane::daemon
