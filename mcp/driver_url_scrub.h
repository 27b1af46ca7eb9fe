// Browser-driver addresses kept from the model. A daemon's failure text may quote the WebDriver
// or DevTools URL it used (chromedriver's port, a session id); a model that reads it learns
// where to drive the browser from. Our daemon words its failures without them; this is the
// same rule applied to whatever daemon the programs talk to.
#pragma once

#include <string>

namespace solvane::mcp {

// `text` with every WebDriver session URL ("http://127.0.0.1:9515/session/<id>/url") and
// DevTools URL ("ws://127.0.0.1:9222/devtools/page/<id>", "http://.../json/version") replaced
// by "the browser driver", together with the quotes and method word an HTTP client writes
// around it (`Post "http://..."`). Other URLs, a page's among them, are left as they are.
[[nodiscard]] std::string ScrubDriverUrls(std::string text);

}  // namespace solvane::mcp
