// solvane-webdriver killed with SIGKILL in the middle of a session: chromedriver and every
// Chromium process (each in a process group of its own) go with it, its port can be bound again at
// once, and the profile it could not remove is removed by the next daemon that starts.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "tests/browser/browser_fixture.h"
#include "tests/support/process_group.h"

namespace solvane::testing {
namespace {

constexpr auto kWait = std::chrono::milliseconds(15000);

// The text after `label` in `log` up to the next blank or line end.
std::string valueAfter(const std::string& log, const std::string& label) {
  const auto at = log.find(label);
  if (at == std::string::npos) return "";
  const auto begin = at + label.size();
  return log.substr(begin, log.find_first_of(" )\n", begin) - begin);
}

bool portBindable(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd, 1) == 0;
  ::close(fd);
  return bound;
}

// A temporary directory of the test's own for the daemons it starts (they inherit TMPDIR), so
// that no other daemon on this machine removes or adds profiles there.
class PrivateTmpDir {
 public:
  PrivateTmpDir() {
    char pattern[] = "/tmp/solvane-lifetime-test-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path = pattern;
    if (const char* old = std::getenv("TMPDIR")) previous = old;
    ::setenv("TMPDIR", path.c_str(), 1);
  }
  ~PrivateTmpDir() {
    if (previous) {
      ::setenv("TMPDIR", previous->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  PrivateTmpDir(const PrivateTmpDir&) = delete;
  PrivateTmpDir& operator=(const PrivateTmpDir&) = delete;

  std::string path;

 private:
  std::optional<std::string> previous;
};

TEST(DaemonLifetimeTest, LeavesNoProcessPortOrProfileBehind) {
  const PrivateTmpDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  auto pages = StartTestPages();
  ASSERT_TRUE(pages.has_value()) << pages.error().Text();
  auto daemon = DaemonUnderTest::Start();
  ASSERT_TRUE(daemon.has_value()) << daemon.error().Text();
  auto tab = (*daemon)->Data("open-tab");
  ASSERT_TRUE(tab.has_value()) << tab.error().Text();
  auto loaded = (*daemon)->Data(
      "load-url", {{"url", (*pages)->Url("/form.html")}, {"tab", tab->get<std::string>()}});
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();

  const std::string log = (*daemon)->Log();
  const std::string driverPid = valueAfter(log, "Started chromedriver (pid ");
  const std::string browserPid = valueAfter(log, "(browser pid ");
  const std::string profile = valueAfter(log, "Browser profile ");
  ASSERT_FALSE(driverPid.empty()) << log;
  ASSERT_FALSE(browserPid.empty()) << log;
  ASSERT_TRUE(std::filesystem::exists(profile)) << log;
  ASSERT_EQ(profile.rfind(tmp.path + "/", 0), 0u) << profile;
  const ProcStat driver = ReadProcStat(driverPid);
  const pid_t group = driver.group;
  const pid_t daemonPid = driver.parent;
  ASSERT_EQ(std::to_string(group), driverPid) << "chromedriver leads a group of its own";
  const ProcStat browser = ReadProcStat(browserPid);
  ASSERT_EQ(std::to_string(browser.group), browserPid) << "so does the browser";
  ASSERT_EQ(browser.parent, daemonPid) << "the daemon started the browser";
  ASSERT_GE(GroupMembers(browser.group).size(), 2u) << "Chromium's processes";
  const std::string url = (*daemon)->BaseUrl();
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));

  ASSERT_EQ(::kill(daemonPid, SIGKILL), 0);
  // Dead once every thread has ended: the first to end shows the process as a zombie while the
  // others may still hold its descriptors.
  ASSERT_TRUE(HoldsWithin(
      [&] {
        const std::string pid = std::to_string(daemonPid);
        const char state = ReadProcStat(pid).state;
        std::error_code ec;
        const auto threads =
            std::distance(std::filesystem::directory_iterator("/proc/" + pid + "/task", ec),
                          std::filesystem::directory_iterator());
        return state == 0 || (state == 'Z' && threads <= 1);
      },
      kWait));
  // Nothing the daemon started holds its listening socket.
  EXPECT_TRUE(portBindable(port));
  EXPECT_TRUE(HoldsWithin([&] { return GroupMembers(group).empty(); }, kWait))
      << GroupMembers(group).size() << " processes of chromedriver's group are left";
  EXPECT_TRUE(HoldsWithin([&] { return GroupMembers(browser.group).empty(); }, kWait))
      << GroupMembers(browser.group).size() << " processes of the browser's group are left";
  EXPECT_TRUE(std::filesystem::exists(profile)) << "nobody was left to remove it";

  auto next = DaemonUnderTest::Start();
  ASSERT_TRUE(next.has_value()) << next.error().Text();
  EXPECT_FALSE(std::filesystem::exists(profile));
  EXPECT_NE((*next)->Log().find("Removed the abandoned browser profile " + profile),
            std::string::npos)
      << (*next)->Log();
  EXPECT_EQ((*next)->Stop(), 0);
}

// A chromedriver that refuses the first session leaves the daemon without a browser: it ends,
// saying why, even when the refusal comes after it has begun serving (the DevTools channel
// carries the first commands while the session is being created), and leaves nothing behind.
TEST(DaemonLifetimeTest, AFirstSessionRefusedEndsTheDaemonAfterItsFirstCommands) {
  const PrivateTmpDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  auto pages = StartTestPages();
  ASSERT_TRUE(pages.has_value()) << pages.error().Text();
  ::setenv("SOLVANE_FAKE_REFUSAL_MS", "3000", 1);
  auto daemon = DaemonUnderTest::Start({"--chromedriver", REFUSING_CHROMEDRIVER_PATH});
  ::unsetenv("SOLVANE_FAKE_REFUSAL_MS");
  ASSERT_TRUE(daemon.has_value()) << daemon.error().Text();
  auto loaded = (*daemon)->Data("load-url", {{"url", (*pages)->Url("/form.html")}});
  EXPECT_TRUE(loaded.has_value()) << loaded.error().Text();

  const std::string browserPid = valueAfter((*daemon)->Log(), "(browser pid ");
  ASSERT_FALSE(browserPid.empty()) << (*daemon)->Log();
  const pid_t group = ReadProcStat(browserPid).group;
  EXPECT_TRUE(HoldsWithin([&] { return !(*daemon)->Running(); }, kWait)) << (*daemon)->Log();
  EXPECT_EQ((*daemon)->Stop(), 1);
  const std::string log = (*daemon)->Log();
  EXPECT_NE(log.find("Failed to start the browser: cannot start a browser session at http://"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("does not support the browser"), std::string::npos) << log;
  EXPECT_TRUE(HoldsWithin([&] { return GroupMembers(group).empty(); }, kWait))
      << GroupMembers(group).size() << " processes of the browser's group are left";
  const std::string profile = valueAfter(log, "Browser profile ");
  ASSERT_FALSE(profile.empty()) << log;
  EXPECT_FALSE(std::filesystem::exists(profile));
}

// SIGHUP (the terminal closed) ends the daemon as SIGTERM does: in order, with its browser.
TEST(DaemonLifetimeTest, HangUpEndsTheDaemonInOrder) {
  auto daemon = DaemonUnderTest::Start();
  ASSERT_TRUE(daemon.has_value()) << daemon.error().Text();
  const std::string driverPid = valueAfter((*daemon)->Log(), "Started chromedriver (pid ");
  const ProcStat driver = ReadProcStat(driverPid);
  const ProcStat browser = ReadProcStat(valueAfter((*daemon)->Log(), "(browser pid "));
  ASSERT_GT(driver.group, 0) << (*daemon)->Log();
  ASSERT_GT(browser.group, 0) << (*daemon)->Log();
  ASSERT_EQ(::kill(driver.parent, SIGHUP), 0);
  ASSERT_TRUE(HoldsWithin([&] { return GroupMembers(driver.group).empty(); }, kWait));
  ASSERT_TRUE(HoldsWithin([&] { return GroupMembers(browser.group).empty(); }, kWait));
  EXPECT_EQ((*daemon)->Stop(), 0);
  EXPECT_NE((*daemon)->Log().find("Received SIGHUP, shutting down"), std::string::npos)
      << (*daemon)->Log();
}

}  // namespace
}  // namespace solvane::testing
