// Secrets kept out of the debug log. The log records requests, tool arguments and results as
// JSON text; text typed into a page, credentials in URLs and every value under a key named like a
// password or a token are replaced there, and every other byte of the text is left as it was.
#pragma once

#include <string>

namespace solvane::mcp {

// `text` with each secret value in the JSON it contains written as the string
// "[redacted, N bytes]" (N: the length of the value as typed, its escapes decoded), and the user
// information of every URL in it ("https://ada:pw@host/") written as "https://***@host/". A
// secret value is a string or number that is
//   - text typed into a page: the "value" member of an object whose "action" member is "fill"
//     or "filled" (a web_interact call and its result), every member of its "fields" object
//     (several fields at once), the "value" in the "params" of a daemon "fill-form" command, and
//     the "key" (or "value") of a "press" or "pressed" that types characters rather than
//     pressing named keys or a shortcut ("a", "Shift+X"; not "Enter" or "Control+A"), and the
//     "text" of an "accept" (web_dialog's answer to a prompt) or in the "params" of a daemon
//     "dialog" command, or
//   - the member of any object whose key contains "password", "passwd", "secret", "token",
//     "api_key" or "apikey", ignoring letter case.
// The JSON may be surrounded by other text, cut short or malformed; what reads as such a member
// is replaced all the same. A string that holds JSON itself (a result carried as text) is looked
// into too and, when it held a secret, written again with the project's string encoding.
[[nodiscard]] std::string RedactSecrets(std::string text);

// `text` with the user information of every URL in it written as "***" ("https://***@host/");
// the rest of the text, other URLs among it, is left as it was. Part of RedactSecrets, and used
// alone where a result shows a URL that a model or a page gave.
[[nodiscard]] std::string RedactUrlCredentials(std::string text);

}  // namespace solvane::mcp
