/*
 * Tests how the daemon's settings are read and how they shape the browser's command line. The
 * parser takes the arguments and the environment values and returns either complete options or one
 * error text. From the options come the sandbox decision, which also depends on whether the daemon
 * runs as root, and then the list of browser arguments, which takes that decision as input. The
 * tests compare whole error texts and lists, so a change of wording or order shows up here.
 */
#include "daemon/options.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace solvane::daemon {
namespace {

TEST(OptionsTest, DefaultsWithoutArgumentsOrEnvironment) {
  auto options = ParseOptions({}, {});
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->host, "localhost");
  EXPECT_EQ(options->port, 8989);
  EXPECT_EQ(options->webdriverUrl, "");
  EXPECT_EQ(options->browserBinary, "");
  EXPECT_EQ(options->chromedriverBinary, "/usr/bin/chromedriver");
  EXPECT_FALSE(options->headed);
  EXPECT_EQ(options->windowWidth, 1280);
  EXPECT_EQ(options->windowHeight, 720);
  EXPECT_TRUE(options->devtools);
  EXPECT_FALSE(options->allowLocalUrls);
  EXPECT_TRUE(options->sandbox);
  EXPECT_FALSE(options->showHelp);
}

TEST(OptionsTest, CommandLineWinsOverEnvironment) {
  // The environment values are normalised too: a leading plus sign is accepted in the port, giving
  // 9000, and the slash at the end of the URL is removed.
  OptionEnvironment environment{"0.0.0.0", "+9000", "http://grid:4444/"};
  auto fromEnvironment = ParseOptions({}, environment);
  ASSERT_TRUE(fromEnvironment.has_value());
  EXPECT_EQ(fromEnvironment->host, "0.0.0.0");
  EXPECT_EQ(fromEnvironment->port, 9000);
  EXPECT_EQ(fromEnvironment->webdriverUrl, "http://grid:4444");

  // Host, port and URL are set in both places here, so the results below show which source wins. A
  // value may follow its option as a separate argument or after an equals sign.
  auto options =
      ParseOptions({"--host", "127.0.0.1", "--port=9100", "--webdriver", "http://127.0.0.1:9515",
                    "--browser", "/opt/chrome", "--chromedriver", "/opt/cd", "--headed",
                    "--window-size", "800x600", "--no-devtools", "--allow-local-urls"},
                   environment);
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->host, "127.0.0.1");
  EXPECT_EQ(options->port, 9100);
  EXPECT_EQ(options->webdriverUrl, "http://127.0.0.1:9515");
  EXPECT_EQ(options->browserBinary, "/opt/chrome");
  EXPECT_EQ(options->chromedriverBinary, "/opt/cd");
  EXPECT_TRUE(options->headed);
  EXPECT_EQ(options->windowWidth, 800);
  EXPECT_EQ(options->windowHeight, 600);
  EXPECT_FALSE(options->devtools);
  EXPECT_TRUE(options->allowLocalUrls);
}

TEST(OptionsTest, HelpIsRecognisedAndListsEveryOption) {
  for (const char* flag : {"--help", "-h"}) {
    auto options = ParseOptions({flag}, {});
    ASSERT_TRUE(options.has_value());
    EXPECT_TRUE(options->showHelp);
  }
  // The environment variables belong to the help text as well. A new option has to be added to
  // this list by hand, or its absence from the help goes unnoticed.
  for (const char* name :
       {"--host", "--port", "--webdriver", "--browser", "--chromedriver", "--headed",
        "--window-size", "--no-devtools", "--allow-local-urls", "--no-sandbox", "--help",
        "SOLVANE_HOST", "SOLVANE_PORT", "SOLVANE_WEBDRIVER_URL"}) {
    EXPECT_NE(HelpText().find(name), std::string::npos) << name;
  }
}

TEST(OptionsTest, BadInputIsRefusedWithTheOffendingValue) {
  struct Case {
    std::vector<std::string> args;
    OptionEnvironment environment;
    std::string error;
  };
  // Ports 0 and 65536 lie just outside the range at either end. A minus sign and a leading space
  // are refused, although a leading plus sign passes in the test above. Switches such as --headed
  // refuse a value even if it would agree with them. A bad environment value is reported under the
  // variable's name, not the option's, so the user knows where to look.
  const Case cases[] = {
      {{"--port", "0"}, {}, "invalid --port \"0\": expected 1-65535"},
      {{"--port", "65536"}, {}, "invalid --port \"65536\": expected 1-65535"},
      {{"--port", "-80"}, {}, "invalid --port \"-80\": expected 1-65535"},
      {{"--port", " 80"}, {}, "invalid --port \" 80\": expected 1-65535"},
      {{"--port"}, {}, "option --port needs a value"},
      {{"--host="}, {}, "option --host needs a non-empty value"},
      {{"--headed=yes"}, {}, "option --headed takes no value"},
      {{"--allow-local-urls=1"}, {}, "option --allow-local-urls takes no value"},
      {{"--window-size", "800"},
       {},
       "invalid --window-size \"800\": expected WIDTHxHEIGHT, e.g. 1280x800"},
      {{"--window-size", "0x600"},
       {},
       "invalid --window-size \"0x600\": expected WIDTHxHEIGHT, e.g. 1280x800"},
      {{"--window-size", "800x-6"},
       {},
       "invalid --window-size \"800x-6\": expected WIDTHxHEIGHT, e.g. 1280x800"},
      {{"--webdriver", "localhost:4444"},
       {},
       "invalid --webdriver \"localhost:4444\": expected a URL starting with http:// or https://"},
      {{"--verbose"}, {}, "unknown option \"--verbose\" (see --help)"},
      {{"extra"}, {}, "unknown option \"extra\" (see --help)"},
      {{}, {"", "eighty", ""}, "invalid SOLVANE_PORT \"eighty\": expected 1-65535"},
      {{},
       {"", "", "grid:4444"},
       "invalid SOLVANE_WEBDRIVER_URL \"grid:4444\": expected a URL starting with http:// or "
       "https://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto options = ParseOptions(c.args, c.environment);
    ASSERT_FALSE(options.has_value());
    EXPECT_EQ(options.error().Text(), c.error);
  }
}

TEST(OptionsTest, BrowserArgumentsCarryTheFixedFlagsSizeAndProfile) {
  DaemonOptions options;
  options.windowWidth = 1024;
  options.windowHeight = 768;
  // No sandbox argument is passed, and the default adds --no-sandbox. The size is joined by a
  // comma here, while the daemon's own --window-size option takes an x.
  EXPECT_EQ(BrowserArguments(options, "/tmp/p"),
            (std::vector<std::string>{
                "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=/tmp/p", "--window-size=1024,768"}));
  // A headed run has no --headless, so --no-sandbox moves to the front. The size stays last, and
  // the count falls from ten to eight.
  options.headed = true;
  auto headed = BrowserArguments(options, "");
  EXPECT_EQ(headed.front(), "--no-sandbox");
  EXPECT_EQ(headed.back(), "--window-size=1024,768");
  EXPECT_EQ(headed.size(), 8u);
}

// The browser runs in its sandbox unless the daemon is root (where Chromium will not start
// sandboxed) or --no-sandbox asks for none; only then does its command line say --no-sandbox.
TEST(OptionsTest, TheBrowserIsSandboxedUnlessRootOrTurnedOff) {
  struct Case {
    std::vector<std::string> args;
    bool runsAsRoot;
    bool sandboxed;
  };
  // The sandbox stays on in just one of the four combinations: not root, and no option against it.
  const Case cases[] = {
      {{}, false, true},
      {{"--no-sandbox"}, false, false},
      {{}, true, false},
      {{"--no-sandbox"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.runsAsRoot ? "root" : "not root") +
                 (c.args.empty() ? "" : " " + c.args.front()));
    auto options = ParseOptions(c.args, {});
    ASSERT_TRUE(options.has_value());
    const bool sandboxed = UseBrowserSandbox(*options, c.runsAsRoot);
    EXPECT_EQ(sandboxed, c.sandboxed);
    const auto flags = BrowserArguments(*options, "/tmp/p", sandboxed);
    // Counting, rather than searching, also catches a flag added twice, as could happen in the
    // last case, where both root and the option call for it.
    EXPECT_EQ(std::count(flags.begin(), flags.end(), "--no-sandbox"), c.sandboxed ? 0 : 1);
  }
  EXPECT_EQ(ParseOptions({"--no-sandbox=yes"}, {}).error().Text(),
            "option --no-sandbox takes no value");
}

}  // namespace
}  // namespace solvane::daemon
