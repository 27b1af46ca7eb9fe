// The fake daemon: an HttpServer whose handler records the request and plays the reply that
// the test scripted for it.
#include "tests/fakes/fake_daemon.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>

#include "common/json_writer.h"

namespace solvane::fakes {

// Serves scripted HTTP replies to the code under test and keeps a record of what arrived. Each
// request goes through State::handle, which records it and picks a reply under the mutex, waits
// out the reply's delay, then builds the response. Tests script replies and read the records from
// their own threads under the same mutex, and a condition variable wakes those waiting for
// commands or for shutdown. A script affects only requests handled after it is set, so it must be
// in place before the client sends.
Reply Reply::Data(std::string_view dataJson) {
  return Json(R"({"success":true,"data":)" + std::string(dataJson) + "}");
}

Reply Reply::Refuse(std::string_view message) {
  std::string body = R"({"success":false,"error":)";
  // Writes the message as a quoted JSON string, so quotes inside it cannot break the body.
  AppendJsonString(body, message);
  return Json(body + "}");
}

// Lives on the heap at a fixed address, because the server's handler keeps a raw pointer to it
// while ownership moves between FakeDaemon objects.
struct FakeDaemon::State {
  HttpResponse handle(const HttpRequest& request);
  Reply replyForCommand(const HttpRequest& request);  // with mutex held

  // Declared first and so destroyed last, after the fields its handler uses; Stop() has to run
  // before the state goes away.
  std::unique_ptr<HttpServer> server;

  // Guards the fields below, which handler threads and test threads both use.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a command arrived, or stopping began
  bool stopping = false;
  std::map<std::string, Reply, std::less<>> scripts;
  // A used-up queue stays in the map empty, so finding the action is not enough to take a reply.
  std::map<std::string, std::deque<Reply>, std::less<>> once;
  std::optional<Reply> statusScript;
  std::vector<RecordedCommand> commands;
  std::vector<RecordedRequest> requests;
  std::set<std::string> peers;
  int tabsOpened = 0;
  std::size_t commandsInFlight = 0;  // received and not yet answered
  std::size_t peakCommandsInFlight = 0;
};

// Records the command before choosing its reply: a queued one first, then the standing script,
// then the default. A body that is not JSON is still recorded, with an empty action, and by
// default gets the plain success reply.
Reply FakeDaemon::State::replyForCommand(const HttpRequest& request) {
  RecordedCommand command;
  command.body = request.body;
  command.headers = request.headers;
  if (auto decoded = DecodeJson(request.body, JsonInput::WholeText)) {
    if (const Json* action = FindMember(*decoded, "action"); action && action->is_string()) {
      command.action = action->get<std::string>();
    }
    if (const Json* params = FindMember(*decoded, "params"); params && params->is_object()) {
      command.paramsIsObject = true;
      for (const auto& [key, value] : params->items()) {
        // Strings are stored without quotes, so the string "5" and the number 5 look the same
        // here; the raw body tells them apart.
        command.params[key] = value.is_string() ? value.get<std::string>() : EncodeJson(value);
      }
    }
  }
  // Copied because the command is moved into the record before the lookups below need its action.
  const std::string action = command.action;
  commands.push_back(std::move(command));
  // Announced before the reply's delay begins, so a test can wait for a command and act while its
  // answer is still pending.
  changed.notify_all();

  if (auto queued = once.find(action); queued != once.end() && !queued->second.empty()) {
    Reply reply = std::move(queued->second.front());
    queued->second.pop_front();
    return reply;
  }
  if (auto script = scripts.find(action); script != scripts.end()) return script->second;
  // Only default answers advance the counter: if the first open-tab is scripted, the second still
  // gets T1.
  if (action == "open-tab") return Reply::Data("\"T" + std::to_string(++tabsOpened) + "\"");
  // The tab listing command answers what GET /status answers.
  if (action == "tabs") return statusScript ? *statusScript : Reply::Data(R"({"tabs":{}})");
  return Reply::Ok();
}

HttpResponse FakeDaemon::State::handle(const HttpRequest& request) {
  Reply reply;
  bool isCommand = false;
  {
    // Held only while recording and choosing, so a slow reply does not block other requests.
    std::lock_guard lock(mutex);
    requests.push_back(
        {request.method, request.target, request.headers, request.body, request.peer});
    peers.insert(request.peer);
    const std::string path = request.Path();
    if (request.method == "POST" && path == "/command") {
      isCommand = true;
      // Counts this command before taking the maximum: a second one arriving while the first is
      // unanswered makes the peak 2.
      peakCommandsInFlight = std::max(peakCommandsInFlight, ++commandsInFlight);
      reply = replyForCommand(request);
    } else if (request.method == "GET" && path == "/status") {
      reply = statusScript ? *statusScript : Reply::Data(R"({"tabs":{}})");
    } else {
      reply = Reply::Status(404, "404 page not found\n");
    }
  }
  {
    // The wait releases the mutex while it sleeps. Each arriving command also wakes it, but the
    // predicate sends it back to sleep until the delay ends or stopping is set; a zero delay just
    // checks the flag.
    std::unique_lock lock(mutex);
    // A daemon that is shutting down does not answer what it still owed.
    if (changed.wait_for(lock, reply.delay, [this] { return stopping; })) reply.drop = true;
    // Lowered after the delay, so commands waiting on slow replies count as overlapping.
    if (isCommand) --commandsInFlight;
  }
  HttpResponse response;
  response.status = reply.status;
  response.headers = {{"Content-Type", "application/json"}};
  response.body = std::move(reply.body);
  response.dropConnection = reply.drop;
  return response;
}

FakeDaemon::FakeDaemon() {
  auto daemon = Listen("127.0.0.1", "0");
  if (!daemon) {
    std::fprintf(stderr, "fake daemon: %s\n", daemon.error().Text().c_str());
    std::abort();
  }
  // Takes over the state of the temporary daemon, whose destructor then finds a null pointer and
  // stops nothing.
  state = std::move((*daemon)->state);
}

FakeDaemon::FakeDaemon(std::unique_ptr<State> s) : state(std::move(s)) {}

FakeDaemon::~FakeDaemon() { Stop(); }

Result<std::unique_ptr<FakeDaemon>> FakeDaemon::Listen(const std::string& host,
                                                       const std::string& port) {
  auto s = std::make_unique<State>();
  State* raw = s.get();
  auto server =
      HttpServer::Listen(host, port, [raw](const HttpRequest& r) { return raw->handle(r); });
  if (!server) return Fail(server.error());
  s->server = std::move(*server);
  s->server->Start();
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<FakeDaemon>(new FakeDaemon(std::move(s)));
}

void FakeDaemon::Stop() {
  if (!state) return;
  {
    // Setting the flag under the mutex keeps a handler from missing the wake-up between checking
    // it and going to sleep.
    std::lock_guard lock(state->mutex);
    state->stopping = true;
  }
  // Delayed handlers are woken before the server stops, with the mutex already free, since they
  // need it to finish.
  state->changed.notify_all();
  if (state->server) state->server->Stop();
}

std::uint16_t FakeDaemon::Port() const { return state->server->Port(); }

std::string FakeDaemon::BaseURL() const { return "http://127.0.0.1:" + std::to_string(Port()); }

void FakeDaemon::Script(std::string_view action, Reply reply) {
  std::lock_guard lock(state->mutex);
  state->scripts.insert_or_assign(std::string(action), std::move(reply));
}

void FakeDaemon::ScriptOnce(std::string_view action, Reply reply) {
  std::lock_guard lock(state->mutex);
  state->once[std::string(action)].push_back(std::move(reply));
}

void FakeDaemon::ScriptStatus(Reply reply) {
  std::lock_guard lock(state->mutex);
  state->statusScript = std::move(reply);
}

std::vector<RecordedCommand> FakeDaemon::Commands() const {
  // Returns a copy, so the caller can read it while more commands arrive.
  std::lock_guard lock(state->mutex);
  return state->commands;
}

std::vector<RecordedRequest> FakeDaemon::Requests() const {
  std::lock_guard lock(state->mutex);
  return state->requests;
}

std::size_t FakeDaemon::PeakCommandsInFlight() const {
  std::lock_guard lock(state->mutex);
  return state->peakCommandsInFlight;
}

std::size_t FakeDaemon::ConnectionsSeen() const {
  std::lock_guard lock(state->mutex);
  return state->peers.size();
}

bool FakeDaemon::WaitForCommands(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state->mutex);
  // Counts commands since the daemon started, not since this call: after 2 commands, waiting for
  // one more means passing 3. Stop() does not end the wait early.
  return state->changed.wait_for(lock, timeout, [&] { return state->commands.size() >= count; });
}

}  // namespace solvane::fakes
