/*
 * Runs the two ends of an end-to-end test: an in-process HTTP server of fixed pages and a child
 * daemon that is driven over HTTP. Requests to the page server go through one handler, which
 * shares the page map, the list of requested paths and the release flag with the test's thread
 * under one mutex. On the daemon's side, Data() builds on Command(), which posts JSON and decodes
 * the answer, and failures travel back as Result errors. Both objects clean up in their
 * destructors, so a test that ends early leaves no child process or log file of theirs behind.
 */
#include "tests/browser/browser_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/json_writer.h"
#include "tests/browser/test_pages.h"
#include "tests/support/process_group.h"

namespace solvane::testing {

namespace {

constexpr auto kSlowPageLimit = std::chrono::seconds(20);
constexpr auto kDaemonReadyTimeout = std::chrono::seconds(30);
// With 30 seconds for each attempt, the readiness loops can take about 3 x 30 = 90 seconds before
// Start() gives up.
constexpr int kStartAttempts = 3;

// Works on one character at a time, so the ampersands it writes are not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c". Quotes stay as they are, which suits element text but not attribute
// values.
std::string escapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      out += "&amp;";
    } else {
      out += c;
    }
  }
  return out;
}

HttpResponse html(unsigned status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  response.body = std::move(body);
  return response;
}

}  // namespace

Result<std::unique_ptr<TestPageServer>> TestPageServer::Start() {
  auto pages = std::make_unique<TestPageServer>();
  // The handler keeps this raw pointer. It stays valid when the unique_ptr is returned, since only
  // the pointer moves and the object stays at its heap address.
  auto* self = pages.get();
  auto server = HttpServer::Listen(
      "127.0.0.1", "0", [self](const HttpRequest& request) { return self->handle(request); });
  if (!server) return Fail(server.error());
  pages->server = std::move(*server);
  pages->server->Start();
  return pages;
}

TestPageServer::~TestPageServer() {
  // Must come before Stop(): a handler still held on /slow would otherwise sit out its time limit.
  ReleaseSlowPages();
  if (server) server->Stop();
}

// Takes the lock because the server may be answering already; a path that is added again gets the
// new page.
void TestPageServer::AddPage(const std::string& path, const std::string& page) {
  std::lock_guard lock(mutex);
  pages[path] = page;
}

std::string TestPageServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(server->Port()) + path;
}

void TestPageServer::ReleaseSlowPages() {
  {
    // The flag is set under the mutex so that a handler between its check and its wait cannot miss
    // the wake-up. It is not reset, so later requests for /slow are answered at once.
    std::lock_guard lock(mutex);
    slowReleased = true;
  }
  released.notify_all();
}

bool TestPageServer::WaitForRequest(const std::string& path, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  // The list of paths is not cleared, so a request that came before this call counts too and
  // returns true without waiting.
  return requested.wait_for(lock, timeout, [&] {
    return std::find(requestedPaths.begin(), requestedPaths.end(), path) != requestedPaths.end();
  });
}

HttpResponse TestPageServer::handle(const HttpRequest& request) {
  std::string path = request.Path();
  // Answered before the path is recorded, so WaitForRequest() does not see a POST to /echo.
  if (path == "/echo" && request.method == "POST") {
    return html(200, "<!doctype html><title>Echo</title><pre id=\"echo\">" +
                         escapeHtml(request.body) + "</pre>");
  }
  std::unique_lock lock(mutex);
  requestedPaths.push_back(path);
  requested.notify_all();
  if (path == "/slow") {
    // Waiting gives up the mutex, so other pages can be served and ReleaseSlowPages() can get in
    // meanwhile.
    released.wait_for(lock, kSlowPageLimit, [this] { return slowReleased; });
    return html(200, "<!doctype html><title>Slow</title><p>finally</p>");
  }
  auto page = pages.find(path);
  if (page == pages.end()) return html(404, "<!doctype html><title>Not found</title>");
  return html(200, page->second);
}

Result<std::unique_ptr<TestPageServer>> StartTestPages() {
  auto server = TestPageServer::Start();
  if (!server) return Fail(server.error());
  (*server)->AddPage("/form.html", kFormPage);
  (*server)->AddPage("/frame.html", kFramePage);
  (*server)->AddPage("/inner.html", kInnerPage);
  (*server)->AddPage("/long.html", kLongPage);
  return server;
}

Result<std::unique_ptr<DaemonUnderTest>> DaemonUnderTest::Start(
    const std::vector<std::string>& extraArgs) {
  std::string lastError;
  // Another attempt, with a new port and log, follows only when the daemon ended or stayed
  // unready, for instance because something else took the free port before the daemon bound it.
  // Errors in the preparation return at once.
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    auto daemon = std::make_unique<DaemonUnderTest>();
    auto port = daemon::FreeLoopbackPort();
    if (!port) return Fail(port.error());
    daemon->port = *port;
    char logName[] = "/tmp/solvane-webdriver-test-XXXXXX";
    // Replaces the X's in place, hence the writable array, and creates the file, so that the name
    // is reserved.
    int fd = ::mkstemp(logName);
    if (fd < 0) return Fail("cannot create a log file");
    ::close(fd);
    // Set before the spawn so that the destructor removes the file even when the spawn fails.
    daemon->logPath = logName;
    std::vector<std::string> argv = {SOLVANE_WEBDRIVER_PATH, "--host", "127.0.0.1", "--port",
                                     std::to_string(*port)};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    auto process = daemon::ChildProcess::Spawn(argv, daemon->logPath);
    if (!process) return Fail(process.error());
    daemon->process = std::move(*process);
    auto deadline = std::chrono::steady_clock::now() + kDaemonReadyTimeout;
    // Checking that the process still runs ends the wait early when the daemon has exited, instead
    // of using up the whole timeout.
    while (daemon->process.Running() && std::chrono::steady_clock::now() < deadline) {
      auto status = daemon->Raw({"GET", daemon->BaseUrl() + "/status", "", ""});
      if (status && status->status == 200) return daemon;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The log has to be read here: the daemon object dies at the end of this round, and its
    // destructor deletes the file.
    lastError = "solvane-webdriver did not become ready; its log:\n" + daemon->Log();
  }
  return Fail(lastError);
}

DaemonUnderTest::~DaemonUnderTest() {
  // Also runs after a test's own Stop() and for an object whose process was never spawned, so
  // stopping has to stay harmless in both cases.
  Stop();
  if (!logPath.empty()) ::unlink(logPath.c_str());
}

std::string DaemonUnderTest::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port); }

Result<HttpReply> DaemonUnderTest::Raw(const HttpCall& call) { return connection.Perform(call); }

Result<Json> DaemonUnderTest::Command(const std::string& action,
                                      const std::map<std::string, std::string>& params) {
  return Command(connection, action, params);
}

Result<Json> DaemonUnderTest::Command(HttpConnection& via, const std::string& action,
                                      const std::map<std::string, std::string>& params) {
  Json command = {{"action", action}, {"params", Json::object()}};
  // Each value is sent as a JSON string, numbers and flags included: a timeout of 10 goes out as
  // "10".
  for (const auto& [key, value] : params) command["params"][key] = value;
  std::string body = EncodeJson(command);
  auto reply = via.Perform({"POST", BaseUrl() + "/command", body, "application/json"});
  if (!reply) return Fail(reply.error());
  // Only the HTTP status is judged here. A 200 reply that says "success": false is still returned
  // as a value, and Data() turns it into an error.
  if (reply->status != 200) {
    return Fail("status " + std::to_string(reply->status) + ": " + reply->body);
  }
  return DecodeJson(reply->body, JsonInput::WholeText);
}

Result<Json> DaemonUnderTest::Data(const std::string& action,
                                   const std::map<std::string, std::string>& params) {
  return Data(connection, action, params);
}

Result<Json> DaemonUnderTest::Data(HttpConnection& via, const std::string& action,
                                   const std::map<std::string, std::string>& params) {
  auto reply = Command(via, action, params);
  if (!reply) return Fail(reply.error());
  const Json* success = FindMember(*reply, "success");
  // Only the JSON value true counts; a missing member or the string "true" is a failure.
  if (success == nullptr || *success != Json(true)) {
    const Json* error = FindMember(*reply, "error");
    return Fail(error && error->is_string() ? error->get<std::string>() : EncodeJson(*reply));
  }
  const Json* data = FindMember(*reply, "data");
  // A success without data gives a null Json, not an error.
  return data ? *data : Json();
}

Result<Json> DaemonUnderTest::Status() {
  auto reply = Raw({"GET", BaseUrl() + "/status", "", ""});
  if (!reply) return Fail(reply.error());
  auto decoded = DecodeJson(reply->body, JsonInput::WholeText);
  if (!decoded) return Fail(decoded.error());
  const Json* data = FindMember(*decoded, "data");
  if (reply->status != 200 || data == nullptr) return Fail("bad status reply: " + reply->body);
  return *data;
}

int DaemonUnderTest::Stop(std::chrono::milliseconds grace) {
  process.Stop(grace);
  return process.ExitStatus();
}

std::string DaemonUnderTest::Log() const { return ReadWholeFile(logPath); }

std::string ChromedriverUrlOf(long pid) {
  const std::string commandLine = ReadProcFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::string port;
  std::string base;
  for (std::size_t at = 0; at < commandLine.size();) {
    // The minimum turns npos into the end of the text, so a last argument without a closing NUL is
    // read too.
    const std::size_t end = std::min(commandLine.find('\0', at), commandLine.size());
    const std::string argument = commandLine.substr(at, end - at);
    if (argument.rfind("--port=", 0) == 0) port = argument.substr(7);
    if (argument.rfind("--url-base=", 0) == 0) base = argument.substr(11);
    at = end + 1;
  }
  if (port.empty()) return "";
  while (!base.empty() && base.back() == '/') base.pop_back();
  return "http://127.0.0.1:" + port + base;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  // For a file that did not open, nothing is inserted and the result is the empty string.
  text << file.rdbuf();
  return text.str();
}

}  // namespace solvane::testing
