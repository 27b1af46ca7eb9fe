// The page outline that the snapshot action reads: a script that the browser runs in one
// document and that returns, beside the text, the elements a command can act on. The daemon
// names them (handles such as "e12", "f3") and keeps which element each handle stands for: the
// page never sees a handle, so nothing it writes can choose which element one reaches.
#pragma once

#include <string>

#include "common/json.h"

namespace solvane::daemon {

// A function expression: (root, limit) => {text, more, elements, document, origin}.
//   root   null for the whole document, a CSS selector, or an element to outline from;
//   limit  stop once the text holds at least this many UTF-16 units (each is at least one
//          UTF-8 byte, so the text then covers at least `limit` bytes).
// `text` is the outline, one item per line, with a handle mark (kHandleMark, "e" or "f", and an
// index into `elements`, an object whose members "0", "1", ... are the elements) where each
// handle goes. Every frame, of any origin, is its own line
// and then a placeholder line: its indentation, kFramePlaceholder, "s" (a frame of the same
// origin) or "x" (another origin) and the frame's index into `elements`, for the caller to
// replace with the frame's own outline. `more` says the limit cut the text short; `document` is
// the document's root element (its identity) and `origin` its origin. An `error` is set (and
// nothing else) when `root` matches nothing or is not a valid selector.
// Page text never reads as a mark of the outline's own: it holds no control characters, its
// brackets are written \[ and \], a line of it that starts with "State:" gets a backslash
// before it, and targets are resolved URLs with blanks, quotes and brackets percent-encoded.
extern const char* const kSnapshotScript;

// Starts a placeholder line (after its indentation).
inline constexpr char kFramePlaceholder = '\x01';
// Stands where a handle goes in the text.
inline constexpr char kHandleMark = '\x02';

// A function body for W3C "Execute Script" that calls `script` (a function expression) with
// `args` written into it as JSON, e.g. ScriptCall(kSnapshotScript, {nullptr, 40000}).
[[nodiscard]] std::string ScriptCall(const char* script, const Json& args);

}  // namespace solvane::daemon
