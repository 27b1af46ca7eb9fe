// Command-line and environment configuration of solvane-webdriver. Parsing is pure (the
// environment comes in as values) so that every rule can be tested without a process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"

namespace solvane::daemon {

inline constexpr const char* kDefaultBrowser = "/usr/bin/chromium";
inline constexpr const char* kDefaultChromedriver = "/usr/bin/chromedriver";
inline constexpr const char* kDefaultScreenshotDirectory = "/tmp";
inline constexpr const char* kSystemTemporaryDirectory = "/tmp";

struct DaemonOptions {
  std::string host = "localhost";
  std::uint16_t port = 8989;
  // Empty: start chromedriver ourselves. Otherwise the base URL of a running WebDriver
  // endpoint (chromedriver, Selenium Grid), without a trailing slash; nothing is started.
  std::string webdriverUrl;
  // Empty means the default browser in embedded mode and the endpoint's own choice otherwise.
  std::string browserBinary;
  std::string chromedriverBinary = kDefaultChromedriver;
  bool headed = false;
  // The viewport of every tab, in CSS pixels.
  int windowWidth = 1280;
  int windowHeight = 720;
  // Whether the hot actions may use the browser's DevTools endpoint when the session reports
  // one; false keeps every action on W3C WebDriver.
  bool devtools = true;
  // False (--no-sandbox) starts the browser without its sandbox even when the daemon is not
  // root, for containers where the sandbox cannot start.
  bool sandbox = true;
  // Where a screenshot whose `output` is a relative path is written (an absolute path).
  std::string screenshotDirectory = kDefaultScreenshotDirectory;
  // Whether load-url loads every scheme; by default only web content (see url_scheme_policy.h).
  bool allowLocalUrls = false;
  // Further folders (absolute paths) where commands may have files written; --output-dir,
  // repeatable. The screenshot folder and the temporary folder are output folders always.
  std::vector<std::string> outputDirectories;
  // The temporary folder: TMPDIR when it is an absolute path, otherwise /tmp.
  std::string temporaryDirectory = kSystemTemporaryDirectory;
  // Where the browser saves what pages download. Empty: a new folder under the temporary folder,
  // made when the browser starts.
  std::string downloadDirectory;
  bool showHelp = false;
};

// The environment variables that the options read, as found at start-up (empty when unset).
struct OptionEnvironment {
  std::string host;          // SOLVANE_HOST
  std::string port;          // SOLVANE_PORT
  std::string webdriverUrl;  // SOLVANE_WEBDRIVER_URL
  std::string tmpdir = {};   // TMPDIR
};

// Command-line options win over the environment, which wins over the defaults. `args` excludes
// the program name. Errors name the offending option and value.
[[nodiscard]] Result<DaemonOptions> ParseOptions(const std::vector<std::string>& args,
                                                 const OptionEnvironment& environment);

[[nodiscard]] std::string HelpText();

// Whether the browser that the daemon starts runs in its sandbox: always, unless the daemon runs
// as root (Chromium refuses to start a sandboxed browser as root) or --no-sandbox turns it off.
[[nodiscard]] bool UseBrowserSandbox(const DaemonOptions& options, bool runsAsRoot);

// The folders below which a command may have a file written: the screenshot folder, /tmp and
// the temporary folder, the download folder when one is set, and every --output-dir; each once.
[[nodiscard]] std::vector<std::string> OutputFolders(const DaemonOptions& options);

// The Chromium command-line flags for a session: the fixed headless set, --no-sandbox unless
// `sandboxed`, the window size and, when given, the profile directory.
[[nodiscard]] std::vector<std::string> BrowserArguments(const DaemonOptions& options,
                                                        const std::string& profileDir,
                                                        bool sandboxed = false);

}  // namespace solvane::daemon
