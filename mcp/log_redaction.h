// Secrets kept out of the debug log. The log records requests, tool arguments and results as
// JSON text; the value typed by a fill and every value under a key named like a password or a
// token is replaced there, and every other byte of the text is left as it was.
#pragma once

#include <string>

namespace solvane::mcp {

// `text` with each secret value in the JSON it contains written as the string
// "[redacted, N bytes]" (N: the length of the value as typed, its escapes decoded). A secret
// value is a string or number that is
//   - the "value" member of an object whose "action" member is "fill" or "filled" (a web_interact
//     call and its result), or
//   - the member of any object whose key contains "password", "passwd", "secret", "token",
//     "api_key" or "apikey", ignoring letter case.
// The JSON may be surrounded by other text, cut short or malformed; what reads as such a member
// is replaced all the same. A string that holds JSON itself (a result carried as text) is looked
// into too and, when it held a secret, written again with the project's string encoding.
[[nodiscard]] std::string RedactSecrets(std::string text);

}  // namespace solvane::mcp
