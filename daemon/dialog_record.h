// What the daemon learns of a page's JavaScript dialog beyond its message. W3C WebDriver gives
// only the message of an open dialog, and no script can run in the page while it is open, so a
// small wrapper around alert/confirm/prompt writes each dialog's kind and default text to the
// console as it opens; the browser's log, which WebDriver reads even then, carries it out.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace solvane::daemon {

struct DialogRecord {
  std::string kind;  // "alert", "confirm", "prompt"; "beforeunload" or "dialog" when unknown
  std::string message;
  std::optional<std::string> defaultText;  // a prompt's default answer
};

// Wraps the dialogs of the document it runs in, once: a function body for "Execute Script" and
// a source for DevTools' Page.addScriptToEvaluateOnNewDocument alike.
extern const char* const kDialogRecorder;

// The last dialog record among the entries of a W3C "browser" log (an array of {message}), or
// nullopt when there is none.
[[nodiscard]] std::optional<DialogRecord> LastDialogRecord(const Json& logEntries);

// The dialog as a reply reports it: {"kind", "message"} and, for a prompt, "default".
[[nodiscard]] Json DialogJson(const DialogRecord& dialog);

}  // namespace solvane::daemon
