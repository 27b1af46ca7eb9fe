#include "daemon/browser_launcher.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "common/json.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "daemon/png_file.h"

namespace solvane::daemon {

namespace {

// Fine enough not to add to a start-up that takes a few hundred milliseconds.
constexpr auto kPortPoll = std::chrono::milliseconds(2);

// What chromedriver adds to the command line of a browser that it starts, less its logging.
constexpr const char* kAutomationSwitches[] = {
    "--allow-pre-commit-input",
    "--disable-background-timer-throttling",
    "--disable-backgrounding-occluded-windows",
    "--disable-client-side-phishing-detection",
    "--disable-default-apps",
    "--disable-features=IgnoreDuplicateNavs,Prewarm",
    "--disable-hang-monitor",
    "--disable-popup-blocking",
    "--disable-prompt-on-repost",
    "--enable-automation",
    "--no-service-autorun",
    "--password-store=basic",
    "--test-type=webdriver",
    "--use-mock-keychain",
    "--remote-debugging-port=0",
};

Json profilePreferences() {
  return Json::parse(R"({
    "alternate_error_pages": {"enabled": false},
    "autofill": {"enabled": false},
    "browser": {"check_default_browser": false},
    "distribution": {"import_bookmarks": false, "import_history": false,
                     "import_search_engine": false, "make_chrome_default_for_user": false,
                     "skip_first_run_ui": true},
    "dns_prefetching": {"enabled": false},
    "profile": {
      "content_settings": {"pattern_pairs": {"https://*,*": {
          "media-stream": {"audio": "Default", "video": "Default"}}}},
      "default_content_setting_values": {"geolocation": 1},
      "default_content_settings": {"geolocation": 1, "mouselock": 1, "notifications": 1,
                                   "popups": 1, "ppapi-broker": 1},
      "password_manager_enabled": false},
    "safebrowsing": {"enabled": false},
    "search": {"suggest_enabled": false},
    "translate": {"enabled": false}
  })");
}

Json localState() {
  return Json::parse(R"({"background_mode": {"enabled": false},
                         "ssl": {"rev_checking": {"enabled": false}}})");
}

}  // namespace

std::vector<std::string> BrowserLaunchCommand(const DaemonOptions& options,
                                              const std::string& profileDir) {
  std::vector<std::string> argv = {options.browserBinary.empty() ? std::string(kDefaultBrowser)
                                                                 : options.browserBinary};
  for (const char* flag : kAutomationSwitches) argv.emplace_back(flag);
  for (auto& flag : BrowserArguments(options, profileDir)) argv.push_back(std::move(flag));
  // about:blank keeps the first page's renderer for the first site loaded; a first page with an
  // origin of its own (data:,) makes the first navigation start a renderer (100 ms here).
  argv.emplace_back(kLaunchedFirstPage);
  return argv;
}

Status SeedProfile(const std::string& profileDir) {
  const std::string defaultProfile = profileDir + "/Default";
  if (::mkdir(defaultProfile.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail("failed to create " + defaultProfile + ": " + ErrnoText(errno));
  }
  if (auto written =
          WriteFileBytes(defaultProfile + "/Preferences", EncodeJson(profilePreferences()));
      !written) {
    return written;
  }
  return WriteFileBytes(profileDir + "/Local State", EncodeJson(localState()));
}

Result<std::string> AwaitDevtoolsAddress(ChildProcess& browser, const std::string& profileDir,
                                         std::chrono::steady_clock::time_point deadline) {
  const std::string portFile = profileDir + "/DevToolsActivePort";
  for (;;) {
    // The first line is the port; the file is complete once the second (the browser's
    // WebSocket path) follows it.
    std::ifstream file(portFile);
    std::string port;
    std::string path;
    if (std::getline(file, port) && std::getline(file, path) && !port.empty() &&
        port.find_first_not_of("0123456789") == std::string::npos) {
      return "127.0.0.1:" + port;
    }
    if (!browser.Running()) {
      return Fail("the browser exited at start-up (status " + std::to_string(browser.ExitStatus()) +
                  ")");
    }
    if (std::chrono::steady_clock::now() + kPortPoll > deadline) {
      return Fail("the browser opened no DevTools endpoint in time");
    }
    std::this_thread::sleep_for(kPortPoll);
  }
}

}  // namespace solvane::daemon
