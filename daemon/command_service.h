// The daemon's HTTP front: routes POST /command and GET /status to a CommandExecutor and refuses
// what a web page could send, so that no site the user visits can drive the daemon.
#pragma once

#include <optional>
#include <string>

#include "daemon/command_executor.h"
#include "net/http_server.h"
#include "net/loopback_host.h"

namespace solvane::daemon {

// The refusals that need only the request's header, in this order:
//   - any request with an Origin header: 403 (browsers add it to cross-site requests);
//   - any request that a browser made (MadeByBrowser: its Sec-Fetch headers): 403 (a page's
//     `no-cors` GET carries no Origin, and each one would cost a status reply);
//   - when listening on a loopback address, a Host header whose host is not a loopback name
//     (IsLoopbackHost): 403 (a DNS-rebinding page reaches 127.0.0.1 under its own host name).
[[nodiscard]] std::optional<HttpResponse> ScreenDaemonRequest(const HttpRequest& request,
                                                              bool loopbackOnly);

// Pure: request in, response out. Refusals, in this order:
//   - those of ScreenDaemonRequest;
//   - POST /command whose Content-Type is not application/json: 415;
//   - a body that is not a JSON command object: 400;
//   - other methods on the two paths: 405; other paths: 404.
// A command that the executor fails is still 200, with "success" false.
[[nodiscard]] HttpResponse HandleDaemonRequest(const HttpRequest& request,
                                               CommandExecutor& executor, bool loopbackOnly);

// The daemon's front for HttpServer: HandleDaemonRequest, with ScreenDaemonRequest run as soon
// as a header is in and a body counted with the memory its decoding takes. The executor must
// outlive the server.
[[nodiscard]] HttpService DaemonHttpService(CommandExecutor& executor, bool loopbackOnly);

// {"success":true,"data":...} or {"success":false,"error":"..."}; "data" left out when null.
[[nodiscard]] std::string EncodeCommandReply(const CommandReply& reply);

}  // namespace solvane::daemon
