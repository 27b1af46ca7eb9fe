// The daemon's HTTP front: routes POST /command and GET /status to a CommandExecutor and refuses
// what a web page could send, so that no site the user visits can drive the daemon.
#pragma once

#include <string>

#include "daemon/command_executor.h"
#include "net/http_server.h"
#include "net/loopback_host.h"

namespace solvane::daemon {

// Pure: request in, response out. Refusals, in this order:
//   - any request with an Origin header: 403 (browsers add it to cross-site requests);
//   - when listening on a loopback address, a Host header whose host is not a loopback name
//     (IsLoopbackHost): 403 (a DNS-rebinding page reaches 127.0.0.1 under its own host name);
//   - POST /command whose Content-Type is not application/json: 415;
//   - a body that is not a JSON command object: 400;
//   - other methods on the two paths: 405; other paths: 404.
// A command that the executor fails is still 200, with "success" false.
[[nodiscard]] HttpResponse HandleDaemonRequest(const HttpRequest& request,
                                               CommandExecutor& executor, bool loopbackOnly);

// {"success":true,"data":...} or {"success":false,"error":"..."}; "data" left out when null.
[[nodiscard]] std::string EncodeCommandReply(const CommandReply& reply);

}  // namespace solvane::daemon
