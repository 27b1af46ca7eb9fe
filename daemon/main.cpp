// solvane-webdriver: reads its configuration, wires the browser to the HTTP front and waits for
// SIGINT, SIGTERM or SIGHUP to shut both down.
#include <signal.h>

#include <future>
#include <iostream>
#include <optional>

#include "common/env.h"
#include "common/op_log.h"
#include "daemon/browser.h"
#include "daemon/command_service.h"
#include "daemon/driver_process.h"

namespace {

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "SIGTERM";
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace solvane;
  using namespace solvane::daemon;

  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = ParseOptions(args, {EnvOr("SOLVANE_HOST", ""), EnvOr("SOLVANE_PORT", ""),
                                     EnvOr("SOLVANE_WEBDRIVER_URL", ""), EnvOr("TMPDIR", "")});
  if (!options) {
    std::cerr << "solvane-webdriver: " << options.error().Text() << "\n";
    return 2;
  }
  if (options->showHelp) {
    std::cout << HelpText();
    return 0;
  }

  // Blocked before any thread starts, so every thread inherits the mask and the signals wait
  // for sigwait below. A shell starts background jobs with SIGINT ignored, and an ignored
  // signal would never reach sigwait, so the default disposition is restored first.
  // SIGHUP (the terminal went away) ends the daemon as SIGTERM does. A reader that went away
  // (standard error into a closed pipe, a client that hung up) is an error of that write, never
  // the end of the daemon.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Browser browser(*options);
  bool loopbackOnly = IsLoopbackHost(options->host);
  auto server = HttpServer::Listen(options->host, std::to_string(options->port),
                                   DaemonHttpService(browser, loopbackOnly));
  if (!server) LogFatal("Failed to listen: " + server.error().Text());

  // Profiles of this user's daemons that were killed before they could remove them. Looking
  // through a full temporary directory takes tens of milliseconds, so it runs while the browser
  // starts; a profile is locked from its creation on, so the new one is never taken for one.
  auto sweep = std::async(std::launch::async, [] {
    for (const auto& path : RemoveAbandonedTempDirs(kProfileDirPrefix)) {
      LogLine("Removed the abandoned browser profile " + path);
    }
  });

  const auto failToStart = [&](const Error& error) {
    (*server)->Stop();
    browser.Shutdown();
    LogFatal("Failed to start the browser: " + error.Text());
  };
  auto started = browser.Start();
  sweep.wait();
  if (!started) failToStart(started.error());
  (*server)->Start();
  LogLine("solvane-webdriver listening on http://" + options->host + ":" +
          std::to_string((*server)->Port()) +
          (options->webdriverUrl.empty() ? "" : " (WebDriver at " + options->webdriverUrl + ")"));

  // The first session may still be on its way while the first commands run; a signal ends the
  // daemon meanwhile as at any other time.
  int received = 0;
  constexpr timespec kFirstSessionPoll{0, 20'000'000};
  std::optional<Status> refused;
  while (!(refused = browser.FirstSessionRefused())) {
    received = sigtimedwait(&signals, nullptr, &kFirstSessionPoll);
    if (received > 0) break;
  }
  if (refused && !*refused) failToStart(refused->error());
  if (received <= 0) sigwait(&signals, &received);
  // Whatever a page is doing, the browser's requests now fail at once.
  browser.Abort();
  LogLine(std::string("Received ") + signalName(received) + ", shutting down");
  (*server)->Stop();
  browser.Shutdown();
  LogLine("Stopped");
  return 0;
}
