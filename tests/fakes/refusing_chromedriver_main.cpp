// refusing-chromedriver --port=N [--url-base=/PATH]: a chromedriver that is ready at once and
// refuses every session,
// as one that does not support the browser does, but only after SOLVANE_FAKE_REFUSAL_MS
// (default 1500 ms): long enough for a daemon to serve commands before the refusal comes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/http_server.h"

int main(int argc, char** argv) {
  std::string port = "0";
  std::string base;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--port=", 0) == 0) port = arg.substr(7);
    if (arg.rfind("--url-base=", 0) == 0) base = arg.substr(11);
  }
  const char* delaySetting = std::getenv("SOLVANE_FAKE_REFUSAL_MS");
  const auto delay = std::chrono::milliseconds(delaySetting ? std::atoi(delaySetting) : 1500);
  auto server = solvane::HttpServer::Listen("127.0.0.1", port, [delay, base](const auto& request) {
    solvane::HttpResponse response;
    response.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    if (request.target == base + "/status") {
      response.body = R"({"value":{"ready":true,"message":"ready"}})";
    } else if (request.target == base + "/session") {
      std::this_thread::sleep_for(delay);
      response.status = 500;
      response.body =
          R"({"value":{"error":"session not created","message":"session not created: this )"
          R"(chromedriver does not support the browser","stacktrace":""}})";
    } else {
      response.status = 404;
      response.body = R"({"value":{"error":"unknown command","message":"","stacktrace":""}})";
    }
    return response;
  });
  if (!server) {
    std::fprintf(stderr, "refusing-chromedriver: %s\n", server.error().Text().c_str());
    return 1;
  }
  (*server)->Start();
  // Until a signal ends it: there is nothing to tidy up.
  for (;;) ::pause();
}
