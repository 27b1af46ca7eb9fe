// Reusable pieces for end-to-end tests in a real browser: solvane-webdriver started on a free
// loopback port and stopped again, and a server of test pages on 127.0.0.1.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "daemon/driver_process.h"
#include "net/http_client.h"
#include "net/http_server.h"

namespace solvane::testing {

// Serves fixed pages by path; POSTs to /echo answer a page that shows the request body; GETs of
// /slow hold the reply until ReleaseSlowPages() (or at most 20 s), for page-load timeouts.
class TestPageServer {
 public:
  [[nodiscard]] static Result<std::unique_ptr<TestPageServer>> Start();
  ~TestPageServer();

  void AddPage(const std::string& path, const std::string& page);
  [[nodiscard]] std::string Url(const std::string& path) const;
  void ReleaseSlowPages();
  // Whether a request for `path` has arrived, waiting for one up to `timeout`.
  [[nodiscard]] bool WaitForRequest(const std::string& path, std::chrono::milliseconds timeout);

 private:
  HttpResponse handle(const HttpRequest& request);

  std::unique_ptr<HttpServer> server;
  std::mutex mutex;
  std::condition_variable released;
  bool slowReleased = false;
  std::map<std::string, std::string> pages;
  std::condition_variable requested;
  std::vector<std::string> requestedPaths;
};

// A TestPageServer with the pages of test_pages.h at /form.html, /frame.html, /inner.html and
// /long.html.
[[nodiscard]] Result<std::unique_ptr<TestPageServer>> StartTestPages();

// solvane-webdriver as a child process. Start() waits (bounded) until it answers /status.
class DaemonUnderTest {
 public:
  [[nodiscard]] static Result<std::unique_ptr<DaemonUnderTest>> Start(
      const std::vector<std::string>& extraArgs = {});
  ~DaemonUnderTest();

  [[nodiscard]] std::string BaseUrl() const;
  // The whole decoded reply object of POST /command.
  [[nodiscard]] Result<Json> Command(const std::string& action,
                                     const std::map<std::string, std::string>& params = {});
  [[nodiscard]] Result<Json> Command(HttpConnection& via, const std::string& action,
                                     const std::map<std::string, std::string>& params);
  // "data" of a successful command, or an error with the daemon's message.
  [[nodiscard]] Result<Json> Data(const std::string& action,
                                  const std::map<std::string, std::string>& params = {});
  // The same over a connection of the caller's, for clients on several threads.
  [[nodiscard]] Result<Json> Data(HttpConnection& via, const std::string& action,
                                  const std::map<std::string, std::string>& params);
  // "data" of GET /status.
  [[nodiscard]] Result<Json> Status();
  [[nodiscard]] Result<HttpReply> Raw(const HttpCall& call);
  // Whether the daemon has not ended (of itself, say).
  [[nodiscard]] bool Running() { return process.Running(); }
  // SIGTERM, and SIGKILL when the daemon has not ended after `grace`; the exit status.
  int Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(15000));
  // What the daemon wrote on standard error so far.
  [[nodiscard]] std::string Log() const;

 private:
  daemon::ChildProcess process;
  std::string logPath;
  std::uint16_t port = 0;
  HttpConnection connection;
};

// The base URL under which the chromedriver with process id `pid` serves, read from its command
// line: "http://127.0.0.1:<port>" and its --url-base path. Empty when there is no such process.
[[nodiscard]] std::string ChromedriverUrlOf(long pid);

// The text of a file; empty when it cannot be read.
[[nodiscard]] std::string ReadWholeFile(const std::string& path);

}  // namespace solvane::testing
