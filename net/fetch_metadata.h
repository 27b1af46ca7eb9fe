// Browsers mark every request that a page (or the browser itself) makes with Fetch Metadata
// headers, and no client of this system sends them. A page's `no-cors` request or form post
// carries no Origin, so these headers are what tells it apart from a local tool.
#pragma once

#include "net/http_server.h"

namespace solvane {

// Whether a browser made the request: it carries Sec-Fetch-Site (any value, an empty one
// included), or Sec-Fetch-Mode with a value other than "cors". Browsers send the two together
// on every request to a loopback server; Node's fetch, which standard MCP clients use, sends
// "Sec-Fetch-Mode: cors" alone on every request and cannot leave it out. Names in any letter case.
[[nodiscard]] bool MadeByBrowser(const HeaderList& headers);

}  // namespace solvane
