// What the tests of mcp-http's routes share: the header sets its replies carry, and requests as
// they reach the routes from a loopback client.
#pragma once

#include <string>
#include <utility>

#include "net/http_server.h"

namespace solvane::testing {

inline const HeaderList kMcpHeaders = {{"Access-Control-Allow-Origin", "*"},
                                       {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                                       {"Access-Control-Allow-Headers", "Content-Type"},
                                       {"Content-Type", "application/json"}};
inline const HeaderList kPlainTextHeaders = {{"Access-Control-Allow-Origin", "*"},
                                             {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                                             {"Access-Control-Allow-Headers", "Content-Type"},
                                             {"Content-Type", "text/plain; charset=utf-8"},
                                             {"X-Content-Type-Options", "nosniff"}};

inline HttpRequest MakeRequest(std::string method, std::string target, std::string body = "",
                               HeaderList headers = {}) {
  return HttpRequest{std::move(method), std::move(target), std::move(headers), std::move(body),
                     "127.0.0.1:50000"};
}

}  // namespace solvane::testing
