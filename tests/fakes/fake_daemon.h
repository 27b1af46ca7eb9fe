// A stand-in for the solvane daemon on a loopback port: it records every request and command it
// receives and answers with scripted replies, including slow, failing and broken ones, so that
// tests of the client and of the MCP programs can see exactly what crosses the wire.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "net/http_server.h"

namespace solvane::fakes {

// One scripted answer.
struct Reply {
  unsigned status = 200;
  std::string body;                    // sent as it is, Content-Type application/json
  std::chrono::milliseconds delay{0};  // waited before answering; Stop() drops the reply
  bool drop = false;                   // close the connection without answering

  // 200 with `json` as the body, verbatim.
  static Reply Json(std::string json) { return Reply{200, std::move(json), {}, false}; }
  // 200 {"success":true}.
  static Reply Ok() { return Json(R"({"success":true})"); }
  // 200 {"success":true,"data":<dataJson>}; dataJson is already JSON text.
  static Reply Data(std::string_view dataJson);
  // 200 {"success":false,"error":"<message>"}.
  static Reply Refuse(std::string_view message);
  // Any status with a plain body.
  static Reply Status(unsigned code, std::string text) {
    return Reply{code, std::move(text), {}, false};
  }
  static Reply Drop() { return Reply{200, {}, {}, true}; }
};

// A command as it arrived on POST /command.
struct RecordedCommand {
  std::string action;
  std::map<std::string, std::string> params;  // non-string values recorded as their JSON text
  bool paramsIsObject = false;                // "params" present and a JSON object
  std::string body;                           // raw request body
  HeaderList headers;
};

// Any request, raw.
struct RecordedRequest {
  std::string method;
  std::string target;
  HeaderList headers;
  std::string body;
  std::string peer;
};

// Default behaviour: POST /command answers "open-tab" with a fresh id ("T1", "T2", ...) as
// {"success":true,"data":"T1"}, "tabs" as GET /status, and every other action with
// {"success":true}; GET /status answers {"success":true,"data":{"tabs":{}}}; every other path
// gets 404. Scripts replace the defaults.
// All members are safe to call from any thread while requests are served.
class FakeDaemon {
 public:
  // Listens on 127.0.0.1 at a free port and serves at once; aborts the test program when it
  // cannot listen (nothing else can be tested then).
  FakeDaemon();
  // Listens on host:port ("0" picks a free port) and serves at once.
  [[nodiscard]] static Result<std::unique_ptr<FakeDaemon>> Listen(const std::string& host,
                                                                  const std::string& port);
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  [[nodiscard]] std::uint16_t Port() const;
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string BaseURL() const;

  // Every later command with this action gets `reply`.
  void Script(std::string_view action, Reply reply);
  // The next command with this action gets `reply`; queued replies are used in order, before
  // the standing script.
  void ScriptOnce(std::string_view action, Reply reply);
  // Every later GET /status gets `reply`.
  void ScriptStatus(Reply reply);

  [[nodiscard]] std::vector<RecordedCommand> Commands() const;
  [[nodiscard]] std::vector<RecordedRequest> Requests() const;
  // The most commands that were being answered at one moment (1 when they never overlapped).
  [[nodiscard]] std::size_t PeakCommandsInFlight() const;
  // Distinct client connections that sent at least one request.
  [[nodiscard]] std::size_t ConnectionsSeen() const;
  // Waits until at least `count` commands have arrived or `timeout` has passed; says which.
  [[nodiscard]] bool WaitForCommands(std::size_t count, std::chrono::milliseconds timeout) const;

  // Stops serving; later requests are refused. The destructor calls it.
  void Stop();

 private:
  struct State;
  explicit FakeDaemon(std::unique_ptr<State> s);
  std::unique_ptr<State> state;
};

}  // namespace solvane::fakes
