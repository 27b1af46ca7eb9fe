// The text of the request headers in the debug log, with credentials masked so that the log
// file never holds a password, token or session cookie.
#pragma once

#include <string>

#include "net/http_server.h"

namespace solvane::mcp {

// The mask that stands in for the value of Authorization, Proxy-Authorization and Cookie.
inline constexpr const char* kMaskedHeaderValue = "***";

// "map[Accept:[*/*] Authorization:[***] Content-Type:[application/json]]": header names in
// canonical letter case ("content-type" becomes "Content-Type"), sorted, each with all of its
// values in arrival order.
[[nodiscard]] std::string DumpHeaders(const HeaderList& headers);

}  // namespace solvane::mcp
