// The wait that the wait-for action runs in the page: for text to appear or go, or for an
// element to become visible or go away, watched by the page itself (mutations, frames and a
// short poll) so that the daemon makes one request per wait rather than one per poll.
#pragma once

namespace solvane::daemon {

// A function expression: (kind, target, timeoutMs) => Promise of {found, shows} or {error}.
//   kind    "text", "text-gone", "selector" or "selector-gone";
//   target  the text (matched without regard to case or runs of blanks, in the rendered text
//           of the document and its same-origin frames), or a CSS selector.
// `found` says whether the condition held within the timeout; `shows` is what was found (the
// line of text, the element's text) or, when not, the start of what the page shows instead.
// `error` reports an invalid selector or kind.
extern const char* const kWaitScript;

}  // namespace solvane::daemon
