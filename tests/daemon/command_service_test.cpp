/*
 * Checks how an HTTP request becomes a call on a CommandExecutor and how its reply becomes an HTTP
 * response. Each test hands requests to HandleDaemonRequest together with a RecordingExecutor,
 * which plays back a prepared reply and keeps what it was given. The tests then compare both
 * sides: the status and body that the client would see, and the calls that reached the executor.
 * Requests refused for their headers, method, path or JSON must leave the executor untouched. The
 * last argument of HandleDaemonRequest says whether only loopback host names are accepted.
 */
#include "daemon/command_service.h"

#include <gtest/gtest.h>

namespace solvane::daemon {
namespace {

// Records what reaches it and plays one scripted reply.
class RecordingExecutor : public CommandExecutor {
 public:
  // Actions pile up over the calls while lastParams keeps only the latest, so a test that sends
  // several requests sees the parameters of the last one that got through.
  CommandReply Execute(const std::string& action, const CommandParams& params) override {
    actions.push_back(action);
    lastParams = params;
    return reply;
  }
  std::string StatusReply() override {
    ++statusCalls;
    return "{\"success\":true,\"data\":{\"tabs\":{}}}";
  }

  // Success with null data by default, which is encoded as {"success":true} without a "data"
  // member.
  CommandReply reply{true, Json(), ""};
  std::vector<std::string> actions;
  CommandParams lastParams;
  int statusCalls = 0;
};

// Host must stay the first header, because AnyHostIsAcceptedWhenListeningBeyondLoopback replaces
// it through headers[0].
HttpRequest commandRequest(std::string body, std::string contentType = "application/json") {
  HttpRequest request;
  request.method = "POST";
  request.target = "/command";
  request.headers = {{"Host", "localhost:8989"}, {"Content-Type", std::move(contentType)}};
  request.body = std::move(body);
  return request;
}

TEST(CommandServiceTest, CommandsReachTheExecutorAndRepliesAreEncoded) {
  RecordingExecutor executor;
  executor.reply = {true, Json("T1"), ""};
  auto response = HandleDaemonRequest(
      commandRequest(R"({"action":"open-tab","params":{"timeout":"5"}})"), executor, true);
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body, R"({"success":true,"data":"T1"})");
  EXPECT_EQ(executor.actions, std::vector<std::string>{"open-tab"});
  EXPECT_EQ(executor.lastParams, (CommandParams{{"timeout", "5"}}));

  // A command that fails is still answered with 200, and the failure shows only in "success" and
  // "error". The same request spells its content type in mixed case and adds a charset, neither of
  // which may cause a refusal.
  executor.reply = {false, Json(), "no such tab: X"};
  response = HandleDaemonRequest(commandRequest(R"({"action":"close-tab","params":{"tab":"X"}})",
                                                "Application/JSON; charset=utf-8"),
                                 executor, true);
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body, R"({"success":false,"error":"no such tab: X"})");

  // No params, or null params, is an empty map.
  executor.reply = {true, Json(), ""};
  response = HandleDaemonRequest(commandRequest(R"({"action":"switch-main"})"), executor, true);
  EXPECT_EQ(response.body, R"({"success":true})");
  // The close-tab call before left {"tab":"X"} here, so an empty map shows that this call really
  // passed one.
  EXPECT_TRUE(executor.lastParams.empty());
}

TEST(CommandServiceTest, StatusGoesToTheExecutor) {
  RecordingExecutor executor;
  HttpRequest request;
  request.method = "GET";
  // The query is not part of the path match: "/status?x=1" is still served as /status.
  request.target = "/status?x=1";
  request.headers = {{"Host", "127.0.0.1:8989"}};
  auto response = HandleDaemonRequest(request, executor, true);
  EXPECT_EQ(response.status, 200u);
  // The executor's status text is the body as it stands, with no second wrapping in "success" and
  // "data".
  EXPECT_EQ(response.body, "{\"success\":true,\"data\":{\"tabs\":{}}}");
  EXPECT_EQ(executor.statusCalls, 1);
}

TEST(CommandServiceTest, RefusalsNeverReachTheExecutor) {
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    HeaderList headers;
    std::string body;
    bool loopbackOnly;
    unsigned status;
    std::string bodyStart;
  };
  const std::string command = R"({"action":"eval-js","params":{"code":"1"}})";
  // Headers that pass the host, origin and content type checks, so that the cases using them are
  // refused for their method, path or body alone.
  const HeaderList json = {{"Host", "localhost:8989"}, {"Content-Type", "application/json"}};
  const Case cases[] = {
      {"origin on command",
       "POST",
       "/command",
       {{"Host", "localhost"},
        {"Origin", "https://evil.example"},
        {"Content-Type", "application/json"}},
       command,
       true,
       403,
       "requests from web pages (with an Origin header) are refused"},
      {"origin on status",
       "GET",
       "/status",
       {{"Host", "localhost"}, {"origin", "null"}},
       "",
       true,
       403,
       "requests from web pages"},
      {"rebound host name",
       "GET",
       "/status",
       {{"Host", "evil.example:8989"}},
       "",
       true,
       403,
       "host \"evil.example:8989\" is not a loopback name"},
      {"text/plain",
       "POST",
       "/command",
       {{"Host", "localhost"}, {"Content-Type", "text/plain"}},
       command,
       true,
       415,
       "Content-Type must be application/json"},
      {"no content type",
       "POST",
       "/command",
       {{"Host", "localhost"}},
       command,
       true,
       415,
       "Content-Type must be application/json"},
      {"form post",
       "POST",
       "/command",
       {{"Host", "localhost"}, {"Content-Type", "application/x-www-form-urlencoded"}},
       command,
       true,
       415,
       "Content-Type must be application/json"},
      {"GET command", "GET", "/command", json, "", true, 405, "method not allowed; use POST"},
      {"POST status", "POST", "/status", json, "", true, 405, "method not allowed; use GET"},
      {"unknown path", "GET", "/", json, "", true, 404, "not found: /"},
      {"malformed JSON", "POST", "/command", json, "{\"action\":", true, 400, "invalid JSON: "},
      {"not an object", "POST", "/command", json, "[1]", true, 400,
       "a command is a JSON object with an \"action\" string"},
      {"action not a string", "POST", "/command", json, "{\"action\":1}", true, 400,
       "a command is a JSON object with an \"action\" string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new executor for each case, so that the counts below belong to this request only.
    RecordingExecutor executor;
    HttpRequest request;
    request.method = c.method;
    request.target = c.target;
    request.headers = c.headers;
    request.body = c.body;
    auto response = HandleDaemonRequest(request, executor, c.loopbackOnly);
    EXPECT_EQ(response.status, c.status);
    // Only the start is compared, since some messages go on with details, such as the parser's
    // words after "invalid JSON: ". A body shorter than the expected start still fails.
    EXPECT_EQ(response.body.substr(0, c.bodyStart.size()), c.bodyStart);
    EXPECT_TRUE(executor.actions.empty());
    // Both records are needed: a status request that slipped through would leave actions empty and
    // show only here.
    EXPECT_EQ(executor.statusCalls, 0);
  }
}

TEST(CommandServiceTest, AnyHostIsAcceptedWhenListeningBeyondLoopback) {
  RecordingExecutor executor;
  HttpRequest request = commandRequest(R"({"action":"get-source"})");
  request.headers[0].second = "browserbox.lan:8989";
  // The request is the same in both calls, so the flag alone turns 200 into 403.
  EXPECT_EQ(HandleDaemonRequest(request, executor, false).status, 200u);
  EXPECT_EQ(HandleDaemonRequest(request, executor, true).status, 403u);
  // The loopback names match in either case, with or without a port, whatever the port is, and
  // with IPv6 in brackets.
  for (const char* host : {"localhost", "LOCALHOST:1", "127.0.0.1:8989", "[::1]:8989"}) {
    request.headers[0].second = host;
    EXPECT_EQ(HandleDaemonRequest(request, executor, true).status, 200u) << host;
  }
}

// A number is not converted: 5 is refused where the string "5" passes. Wrong parameters in an
// otherwise well-formed command give 200 with "success" false, unlike a body that is no command at
// all, which gives 400.
TEST(CommandServiceTest, ParamsMustHoldStrings) {
  RecordingExecutor executor;
  auto response = HandleDaemonRequest(
      commandRequest(R"({"action":"open-tab","params":{"timeout":5}})"), executor, true);
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body, R"({"success":false,"error":"parameter \"timeout\" must be a string"})");
  response =
      HandleDaemonRequest(commandRequest(R"({"action":"open-tab","params":[]})"), executor, true);
  EXPECT_EQ(response.body, R"({"success":false,"error":"\"params\" must be an object"})");
  // The executor served both requests, so this covers the two refusals together.
  EXPECT_TRUE(executor.actions.empty());
}

}  // namespace
}  // namespace solvane::daemon
