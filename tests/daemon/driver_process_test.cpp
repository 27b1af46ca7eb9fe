// The daemon's children: only the descriptors they are meant to have, and nothing of their
// process group left once they are stopped or once the daemon that started them is killed; and
// profile directories told apart by their owner lock.
#include "daemon/driver_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/process_group.h"

namespace solvane::daemon {
namespace {

namespace fs = std::filesystem;

constexpr auto kWait = std::chrono::milliseconds(10000);

using testing::GroupMembers;
using testing::HoldsWithin;
using testing::ReadProcFile;

std::size_t groupSize(pid_t group) { return GroupMembers(group).size(); }

bool groupGoneWithin(pid_t group, std::chrono::milliseconds limit) {
  return HoldsWithin([&] { return GroupMembers(group).empty(); }, limit);
}

bool groupOfTwoWithin(pid_t group, std::chrono::milliseconds limit) {
  return HoldsWithin([&] { return groupSize(group) == 2; }, limit);
}

// A file under the temporary directory, removed at the end.
struct ScratchFile {
  ScratchFile() {
    char pattern[] = "/tmp/solvane-child-test-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd >= 0) ::close(fd);
    path = pattern;
  }
  ~ScratchFile() { ::unlink(path.c_str()); }
  std::string path;
};

TEST(ChildProcessTest, ChildGetsOnlyTheStandardDescriptors) {
  // Descriptors this process leaves inheritable, as a library might: a file and a listening
  // socket, which a child holding it would keep taken after this process died.
  const int file = ::open("/dev/null", O_RDONLY);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  ScratchFile output;
  auto child = ChildProcess::Spawn({"/bin/ls", "/proc/self/fd"}, output.path);
  ASSERT_TRUE(child.has_value()) << child.error().Text();
  ASSERT_TRUE(HoldsWithin([&] { return !child->Running(); }, kWait));
  EXPECT_EQ(child->ExitStatus(), 0);
  // 3 is the directory that ls itself opened to list.
  EXPECT_EQ(ReadProcFile(output.path), "0\n1\n2\n3\n");
  ::close(file);
  ::close(listener);
}

TEST(ChildProcessTest, ProgramThatCannotRunIsAnError) {
  auto child = ChildProcess::Spawn({"/nonexistent/chromedriver", "--port=1"});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().Text(),
            "failed to start /nonexistent/chromedriver: No such file or directory");
}

TEST(ChildProcessTest, StopEndsWhatTheChildLeftInItsGroup) {
  // The shell's background sleep stands for the browser that chromedriver starts.
  auto child = ChildProcess::Spawn({"/bin/sh", "-c", "sleep 60 & exec sleep 60"});
  ASSERT_TRUE(child.has_value()) << child.error().Text();
  const pid_t group = child->Pid();
  ASSERT_TRUE(groupOfTwoWithin(group, kWait));
  child->Stop(std::chrono::milliseconds(200));
  EXPECT_EQ(child->ExitStatus(), 128 + SIGTERM);
  EXPECT_TRUE(groupGoneWithin(group, kWait));
}

TEST(ChildProcessTest, GroupEndsWhenItsStarterIsKilled) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    // Stands for the daemon: starts the child, says its group, waits to be killed.
    ::close(pipeFds[0]);
    auto child = ChildProcess::Spawn({"/bin/sh", "-c", "sleep 60 & exec sleep 60"});
    const pid_t group = child ? child->Pid() : -1;
    [[maybe_unused]] auto written = ::write(pipeFds[1], &group, sizeof group);
    ::sleep(60);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  pid_t group = -1;
  ASSERT_EQ(::read(pipeFds[0], &group, sizeof group), static_cast<ssize_t>(sizeof group));
  ::close(pipeFds[0]);
  ASSERT_GT(group, 0);
  ASSERT_TRUE(groupOfTwoWithin(group, kWait));

  ::kill(starter, SIGKILL);
  ASSERT_EQ(::waitpid(starter, nullptr, 0), starter);
  EXPECT_TRUE(groupGoneWithin(group, kWait));
}

TEST(TempDirTest, OnlyDirectoriesWhoseOwnerIsGoneAreRemoved) {
  const std::string prefix = "solvane-abandon-test-" + std::to_string(::getpid()) + "-";
  auto ours = TempDir::Create(prefix);
  ASSERT_TRUE(ours.has_value()) << ours.error().Text();
  EXPECT_TRUE(fs::exists(ours->Path() + "/" + TempDir::kOwnerLockName));

  // A process that is killed while it owns a directory leaves it behind, lock file and all.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t owner = ::fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    auto left = TempDir::Create(prefix);
    const char done = left ? 'y' : 'n';
    [[maybe_unused]] auto written = ::write(pipeFds[1], &done, 1);
    ::kill(::getpid(), SIGKILL);
  }
  ::close(pipeFds[1]);
  char done = 0;
  ASSERT_EQ(::read(pipeFds[0], &done, 1), 1);
  ::close(pipeFds[0]);
  ASSERT_EQ(done, 'y');
  ASSERT_EQ(::waitpid(owner, nullptr, 0), owner);

  // One of an older version, without a lock file, made just now: perhaps a daemon starting.
  const std::string recent = "/tmp/" + prefix + "recent";
  ASSERT_EQ(::mkdir(recent.c_str(), 0700), 0);

  std::vector<std::string> before;
  for (const auto& entry : fs::directory_iterator("/tmp")) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) before.push_back(entry.path());
  }
  ASSERT_EQ(before.size(), 3u);
  const auto removed = RemoveAbandonedTempDirs(prefix);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_NE(removed.front(), ours->Path());
  EXPECT_NE(removed.front(), recent);
  EXPECT_FALSE(fs::exists(removed.front()));
  EXPECT_TRUE(fs::exists(ours->Path()));
  EXPECT_TRUE(fs::exists(recent));
  fs::remove_all(recent);
}

}  // namespace
}  // namespace solvane::daemon
