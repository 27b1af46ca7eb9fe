// Raw HTTP/1.1 over loopback for the end-to-end tests of mcp-http: a request written byte for
// byte and the whole reply read back, so that status line, headers and body can be compared
// exactly. Every call is bounded in time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace solvane::testing {

// Connects to 127.0.0.1:port, writes `request` and reads until the server closes the
// connection (the request should carry "Connection: close"). Fails on refusal or timeout.
[[nodiscard]] Result<std::string> Exchange(std::uint16_t port, std::string_view request,
                                           std::chrono::milliseconds timeout);

// A POST of `body` to `target` with Host 127.0.0.1:port, Content-Length and Connection: close.
[[nodiscard]] std::string PostRequest(std::uint16_t port, std::string_view target,
                                      std::string_view body, std::string_view extraHeaders = "");

// The body of a raw reply (what follows the first blank line).
[[nodiscard]] std::string BodyOf(std::string_view reply);

// A port on 127.0.0.1 that was free a moment ago (bound to port 0, then released).
[[nodiscard]] Result<std::uint16_t> FreePort();

// Asks GET /health until it is answered with 200, at most until `timeout` has passed.
[[nodiscard]] Status WaitUntilHealthy(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace solvane::testing
