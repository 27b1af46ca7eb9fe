/*
 * Builds the daemon's settings from environment values and command-line arguments, then derives
 * from them the sandbox choice, the folders open to output and the browser's flags. Parsing starts
 * from the defaults, applies the environment and then the arguments from left to right, so a later
 * setting replaces an earlier one. The first invalid value ends parsing with an error. The derived
 * functions only read the finished options.
 */
#include "daemon/options.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/env.h"

namespace solvane::daemon {

namespace {

// Read as the MCP programs read SOLVANE_PORT (decimal, an optional sign), so that one setting
// means the same port to both sides.
std::optional<std::uint16_t> parsePort(std::string_view text) {
  auto value = ParseDecimal(text);
  // The range is checked before the narrowing cast, since 65536 would otherwise become port 0.
  if (!value || *value < 1 || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// "1280x800": two positive whole numbers of at most 5 digits joined by 'x'.
bool parseWindowSize(std::string_view text, int& width, int& height) {
  auto cross = text.find('x');
  if (cross == std::string_view::npos) return false;
  auto parsePart = [](std::string_view part) -> std::optional<int> {
    // Signs are refused here because ParseDecimal accepts them. The limit of five characters keeps
    // the value at 99999 or less, which fits an int.
    if (part.empty() || part.size() > 5 || part.front() == '+' || part.front() == '-') {
      return std::nullopt;
    }
    auto value = ParseDecimal(part);
    if (!value || *value < 1) return std::nullopt;
    return static_cast<int>(*value);
  };
  // The split is at the first 'x': "1280x800" gives "1280" and "800", while "1280x" leaves an
  // empty second part and fails. The outputs are written only once both parts are valid.
  auto w = parsePart(text.substr(0, cross));
  auto h = parsePart(text.substr(cross + 1));
  if (!w || !h) return false;
  width = *w;
  height = *h;
  return true;
}

Status setWebdriverUrl(DaemonOptions& options, std::string url, std::string_view source) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    return Fail("invalid " + std::string(source) + " \"" + url +
                "\": expected a URL starting with http:// or https://");
  }
  options.webdriverUrl = std::move(url);
  return {};
}

}  // namespace

// An empty environment value counts as unset. The environment is checked in full before any
// argument is read, so an invalid SOLVANE_PORT is an error even when --port or --help is given.
Result<DaemonOptions> ParseOptions(const std::vector<std::string>& args,
                                   const OptionEnvironment& environment) {
  DaemonOptions options;
  if (!environment.host.empty()) options.host = environment.host;
  if (!environment.port.empty()) {
    auto port = parsePort(environment.port);
    if (!port) return Fail("invalid SOLVANE_PORT \"" + environment.port + "\": expected 1-65535");
    options.port = *port;
  }
  // A relative TMPDIR is passed over without an error, unlike a bad port or URL, and the default
  // folder stays.
  if (!environment.tmpdir.empty() && environment.tmpdir.front() == '/') {
    options.temporaryDirectory = environment.tmpdir;
  }
  if (!environment.webdriverUrl.empty()) {
    auto set = setWebdriverUrl(options, environment.webdriverUrl, "SOLVANE_WEBDRIVER_URL");
    if (!set) return Fail(set.error());
  }

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    // Only names that start with "--" are split, and only at the first '=': "--port=8080" becomes
    // "--port" and "8080", and a value may itself contain '='. "-h=1" stays whole and ends as an
    // unknown option.
    if (auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
      inlineValue = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    // Makes "--headed=false" an error instead of letting it turn the option on.
    auto takesNoValue = [&]() -> Status {
      if (inlineValue) return Fail("option " + name + " takes no value");
      return {};
    };
    // An inline value wins, even an empty one. Otherwise the next argument is consumed, whatever
    // it begins with, by advancing the loop's own index, so this must run at most once per option
    // and only for options that take a value.
    auto value = [&]() -> Result<std::string> {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) return Fail("option " + name + " needs a value");
      return args[++i];
    };

    if (name == "--help" || name == "-h") {
      if (auto ok = takesNoValue(); !ok) return Fail(ok.error());
      // Parsing goes on after --help, so a later invalid argument still gives an error.
      options.showHelp = true;
    } else if (name == "--headed") {
      if (auto ok = takesNoValue(); !ok) return Fail(ok.error());
      options.headed = true;
    } else if (name == "--no-devtools") {
      if (auto ok = takesNoValue(); !ok) return Fail(ok.error());
      options.devtools = false;
    } else if (name == "--allow-local-urls") {
      if (auto ok = takesNoValue(); !ok) return Fail(ok.error());
      options.allowLocalUrls = true;
    } else if (name == "--no-sandbox") {
      if (auto ok = takesNoValue(); !ok) return Fail(ok.error());
      options.sandbox = false;
    } else if (name == "--host" || name == "--port" || name == "--webdriver" ||
               name == "--browser" || name == "--chromedriver" || name == "--window-size" ||
               name == "--screenshot-dir" || name == "--output-dir" || name == "--download-dir") {
      // Every name in the condition above needs its own branch below. The last branch tests no
      // name and parses the text as a window size, so a name added only to the condition would end
      // up there.
      auto text = value();
      if (!text) return Fail(text.error());
      if (name == "--host") {
        if (text->empty()) return Fail("option --host needs a non-empty value");
        options.host = *text;
      } else if (name == "--port") {
        auto port = parsePort(*text);
        if (!port) return Fail("invalid --port \"" + *text + "\": expected 1-65535");
        options.port = *port;
      } else if (name == "--webdriver") {
        auto set = setWebdriverUrl(options, *text, "--webdriver");
        if (!set) return Fail(set.error());
      } else if (name == "--browser") {
        options.browserBinary = *text;
      } else if (name == "--chromedriver") {
        options.chromedriverBinary = *text;
      } else if (name == "--screenshot-dir" || name == "--output-dir" || name == "--download-dir") {
        if (text->empty() || text->front() != '/') {
          return Fail("invalid " + name + " \"" + *text + "\": expected an absolute path");
        }
        // --output-dir adds a folder each time it is given; for the other two the last one given
        // wins.
        if (name == "--screenshot-dir") options.screenshotDirectory = *text;
        if (name == "--output-dir") options.outputDirectories.push_back(*text);
        if (name == "--download-dir") options.downloadDirectory = *text;
      } else if (!parseWindowSize(*text, options.windowWidth, options.windowHeight)) {
        return Fail("invalid --window-size \"" + *text +
                    "\": expected WIDTHxHEIGHT, e.g. 1280x800");
      }
    } else {
      // Stray words without dashes end here too, as there are no positional arguments.
      return Fail("unknown option \"" + name + "\" (see --help)");
    }
  }
  return options;
}

// The text is a raw string printed as it stands. The defaults in it are typed out, not read from
// DaemonOptions, so a changed default must be changed here as well.
std::string HelpText() {
  return R"(Usage: solvane-webdriver [options]

Serves the solvane daemon protocol (POST /command, GET /status) and carries out every command
in a browser through W3C WebDriver. With no --webdriver it starts chromedriver and a headless
Chromium with a fresh profile; with one it uses that endpoint and starts nothing.

Options:
  --host HOST          listen address (env SOLVANE_HOST, default localhost)
  --port PORT          listen port (env SOLVANE_PORT, default 8989)
  --webdriver URL      use a running WebDriver endpoint, e.g. http://127.0.0.1:4444
                       (env SOLVANE_WEBDRIVER_URL; Selenium Grid, remote chromedriver)
  --browser PATH       browser binary (default /usr/bin/chromium when starting chromedriver)
  --chromedriver PATH  chromedriver binary to start (default /usr/bin/chromedriver)
  --headed             show the browser window instead of running headless
  --window-size WxH    viewport size of every tab in CSS pixels (default 1280x720)
  --no-devtools        keep every action on W3C WebDriver, even where the browser's DevTools
                       endpoint is reachable (evaluate, page source, screenshots and
                       navigation otherwise go over it)
  --no-sandbox         start the browser without its sandbox, for containers where it
                       cannot start (it runs sandboxed unless the daemon runs as root)
  --screenshot-dir DIR where a screenshot with a relative output path is written
                       (an absolute path; default /tmp)
  --allow-local-urls   load URLs of every scheme: file:, view-source:, chrome: and the
                       browser's other own pages are refused without it (only http:,
                       https:, data: and about:blank are loaded)
  --output-dir DIR     one more folder where screenshots may be written (repeatable); by
                       default only the screenshot folder, /tmp, $TMPDIR and the download
                       folder take them
  --download-dir DIR   where the browser saves downloads (default: a new folder
                       solvane-downloads-XXXXXX in the temporary folder, made at start)
  -h, --help           print this text and exit

Requests that carry an Origin header are refused (403), and so are POSTs to /command whose
Content-Type is not application/json (415), so that no web page can drive the daemon. The
chromedriver it starts answers only under a secret path that only the daemon knows.
SIGINT or SIGTERM ends the session, stops chromedriver, removes the profile and exits 0.
)";
}

bool UseBrowserSandbox(const DaemonOptions& options, bool runsAsRoot) {
  return options.sandbox && !runsAsRoot;
}

// Keeps the first occurrence of each folder, in the order added below. With default options the
// first three are all "/tmp" and the download folder is empty, so the result is just "/tmp". Paths
// are compared as text: "/tmp" and "/tmp/" would both be kept.
std::vector<std::string> OutputFolders(const DaemonOptions& options) {
  std::vector<std::string> folders;
  auto add = [&folders](const std::string& folder) {
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  };
  add(options.screenshotDirectory);
  add(kSystemTemporaryDirectory);
  add(options.temporaryDirectory);
  add(options.downloadDirectory);
  for (const auto& folder : options.outputDirectories) add(folder);
  return folders;
}

std::vector<std::string> BrowserArguments(const DaemonOptions& options,
                                          const std::string& profileDir, bool sandboxed) {
  std::vector<std::string> args;
  if (!options.headed) args.emplace_back("--headless");
  if (!sandboxed) args.emplace_back("--no-sandbox");
  // These go in whatever the options say, headed or not.
  for (const char* flag :
       {"--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync"}) {
    args.emplace_back(flag);
  }
  if (!profileDir.empty()) args.push_back("--user-data-dir=" + profileDir);
  // The flag joins the two numbers with a comma, not the 'x' of the option: the defaults give
  // "--window-size=1280,720".
  args.push_back("--window-size=" + std::to_string(options.windowWidth) + "," +
                 std::to_string(options.windowHeight));
  return args;
}

}  // namespace solvane::daemon
