// The wait that the wait-for action runs in the page: for text to appear or go, or for an
// element to become visible or go away, watched by the page itself (mutations, frames and a
// short poll) so that the daemon makes one request per wait rather than one per poll.
#pragma once

namespace solvane::daemon {

// A function expression: (kind, target, timeoutMs) => Promise of {found, shows} or {error}.
//   kind    "text", "text-gone", "selector" or "selector-gone";
//   target  the text (matched without regard to case or runs of blanks, in the rendered text
//           of the document and its same-origin frames, nested too), a CSS selector, or (for
//           the element kinds) the element itself.
// `found` says whether the condition held within the timeout; `shows` is what was found (the
// line of text, the element's text) or, when not, the start of what the page shows instead.
// `error` reports an invalid selector or kind.
// A text wait in a document with frames of other origins (which no script of this one can read)
// answers at once, for this document and its same-origin frames: `frames` then holds the
// elements of those frames, and `through` those of same-origin frames with such frames inside,
// for the daemon to look into.
extern const char* const kWaitScript;

}  // namespace solvane::daemon
