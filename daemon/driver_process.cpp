#include "daemon/driver_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <thread>

#include "common/json.h"
#include "common/text.h"
#include "daemon/url_secret.h"
#include "net/http_client.h"
#include "net/unique_fd.h"

namespace solvane::daemon {

namespace {

constexpr auto kReadyTimeout = std::chrono::seconds(15);
// chromedriver is ready some 20-50 ms after it starts: a coarse poll would add most of a step.
constexpr auto kReadyPoll = std::chrono::milliseconds(5);
constexpr int kPortAttempts = 3;
constexpr int kRemoveAttempts = 40;
constexpr auto kRemoveRetryDelay = std::chrono::milliseconds(50);

// Marks every descriptor above standard error close-on-exec, so that a child gets only the three
// it is meant to have: an inherited listening socket would keep a dead daemon's port taken.
void closeOtherDescriptorsOnExec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// `fd` moved to a number above standard error (when this process runs with one of those closed,
// a new descriptor may take its number, and the child's dup2 onto it would lose it). -1 stays.
int aboveStandard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

// The started program, between fork and exec: only async-signal-safe calls from here on, as the
// daemon has other threads. Reports a failed exec through `errorPipe` and ends.
[[noreturn]] void becomeProgram(char* const* args, char* const* envp, int input, int output,
                                int errorPipe) {
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored signal stays ignored across exec; the program starts with the defaults.
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
  ::dup2(input, STDIN_FILENO);
  ::dup2(output, STDOUT_FILENO);
  ::dup2(output, STDERR_FILENO);
  closeOtherDescriptorsOnExec();
  ::execve(args[0], args, envp);
  const int error = errno;
  [[maybe_unused]] auto written = ::write(errorPipe, &error, sizeof error);
  ::_exit(127);
}

// This program's environment with `overrides` ("NAME=value") set on top.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides) {
  auto nameOf = [](std::string_view variable) { return variable.substr(0, variable.find('=')); };
  std::vector<std::string> merged;
  for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
    const std::string_view name = nameOf(*variable);
    const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                      [&](const auto& set) { return nameOf(set) == name; });
    if (!replaced) merged.emplace_back(*variable);
  }
  merged.insert(merged.end(), overrides.begin(), overrides.end());
  return merged;
}

// The watchdog, a fork of the daemon that never execs: it holds nothing but the read end of the
// lifeline, whose only write end is the daemon's. When the daemon ends, however it ends (SIGKILL
// included), the read sees the end of the pipe and the watchdog ends the program's whole process
// group, where the processes that the program started live too.
[[noreturn]] void watchOver(pid_t group, int lifeline) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_IGN);
  if (lifeline > 0) ::close_range(0, static_cast<unsigned>(lifeline) - 1, 0);
  ::close_range(static_cast<unsigned>(lifeline) + 1, ~0U, 0);
  ::prctl(PR_SET_NAME, "solvane-watch");
  char byte = 0;
  while (::read(lifeline, &byte, 1) < 0 && errno == EINTR) {
  }
  ::kill(-group, SIGKILL);
  ::_exit(0);
}

}  // namespace

Result<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv,
                                         const std::string& outputPath,
                                         const std::vector<std::string>& environment) {
  if (argv.empty()) return Fail("no program to start");
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> variables = mergedEnvironment(environment);
  std::vector<char*> envp;
  for (const auto& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);

  // Everything that allocates or may fail is done before fork.
  const int input = aboveStandard(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int output =
      aboveStandard(::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  int errorPipe[2] = {-1, -1};
  int lifeline[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd : {input, output, errorPipe[0], errorPipe[1], lifeline[0], lifeline[1]}) {
      if (fd >= 0) ::close(fd);
    }
  };
  bool ready = input >= 0 && output >= 0 && ::pipe2(errorPipe, O_CLOEXEC) == 0 &&
               ::pipe2(lifeline, O_CLOEXEC) == 0;
  for (int* fd : {&errorPipe[0], &errorPipe[1], &lifeline[0], &lifeline[1]}) {
    *fd = aboveStandard(*fd);
    ready = ready && *fd >= 0;
  }
  if (!ready) {
    const int error = errno;
    closeAll();
    return Fail("failed to start " + argv[0] + ": " + ErrnoText(error));
  }

  const pid_t child = ::fork();
  if (child == 0) becomeProgram(args.data(), envp.data(), input, output, errorPipe[1]);
  if (child < 0) {
    const int error = errno;
    closeAll();
    return Fail("failed to start " + argv[0] + ": " + ErrnoText(error));
  }
  // Set here as well, so that the group exists before anyone signals it.
  ::setpgid(child, child);
  ::close(errorPipe[1]);
  errorPipe[1] = -1;
  int execError = 0;
  ssize_t got = 0;
  do {
    got = ::read(errorPipe[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    int status = 0;
    ::waitpid(child, &status, 0);
    closeAll();
    return Fail("failed to start " + argv[0] + ": " + ErrnoText(execError));
  }

  const pid_t watchdog = ::fork();
  if (watchdog == 0) watchOver(child, lifeline[0]);
  ChildProcess process(child);
  if (watchdog > 0) {
    process.watchdog = watchdog;
    process.lifeline = lifeline[1];
    lifeline[1] = -1;
  }
  closeAll();
  return process;
}

ChildProcess::~ChildProcess() { Stop(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid(other.pid),
      exitStatus(other.exitStatus),
      watchdog(other.watchdog),
      lifeline(other.lifeline) {
  other.pid = -1;
  other.watchdog = -1;
  other.lifeline = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Stop();
    pid = other.pid;
    exitStatus = other.exitStatus;
    watchdog = other.watchdog;
    lifeline = other.lifeline;
    other.pid = -1;
    other.watchdog = -1;
    other.lifeline = -1;
  }
  return *this;
}

bool ChildProcess::exited(bool wait) const {
  siginfo_t info{};
  const int flags = WEXITED | WNOWAIT | (wait ? 0 : WNOHANG);
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) != 0) {
    if (errno != EINTR) return true;  // not ours to wait for any more
  }
  return info.si_pid == pid;
}

void ChildProcess::finish() {
  // The child is a zombie until reaped, so its group id cannot have been reused yet: whatever
  // it left in its group (the helper processes of a browser) is ended first.
  ::kill(-pid, SIGKILL);
  if (watchdog > 0) {
    ::kill(watchdog, SIGKILL);
    ::waitpid(watchdog, nullptr, 0);
    watchdog = -1;
  }
  if (lifeline >= 0) {
    ::close(lifeline);
    lifeline = -1;
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid) {
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid = -1;
}

bool ChildProcess::Running() {
  if (pid <= 0) return false;
  if (!exited(false)) return true;
  finish();
  return false;
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (!Running()) return;
  ::kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (exited(false)) {
      finish();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  [[maybe_unused]] const bool ended = exited(true);
  finish();
}

namespace {

// A process's command line as far as it could be read. A process that ends while it is read
// fails the read (ESRCH), which a stream would throw for.
std::string commandLineOf(const std::filesystem::path& process) {
  std::string text;
  const UniqueFd file(::open((process / "cmdline").c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) return text;
  char buffer[4096];
  for (ssize_t got = 0; (got = ::read(file.Get(), buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// PIDs of the live processes whose command line contains `marker` (zombies have none).
std::vector<pid_t> processesWithArgument(const std::string& marker) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string commandLine = commandLineOf(entry.path());
    if (commandLine.find(marker) != std::string::npos) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

}  // namespace

int KillProcessesWithArgument(const std::string& marker, std::chrono::milliseconds timeout) {
  if (marker.empty()) return 0;
  int signalled = 0;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto remaining = processesWithArgument(marker);
    if (remaining.empty() || std::chrono::steady_clock::now() >= deadline) break;
    for (pid_t pid : remaining) {
      if (::kill(pid, SIGKILL) == 0) ++signalled;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return signalled;
}

Result<std::uint16_t> FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail("failed to pick a free port: " + ErrnoText(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    int error = errno;
    ::close(fd);
    return Fail("failed to pick a free port: " + ErrnoText(error));
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

namespace {

std::filesystem::path temporaryDirectory() {
  std::error_code ec;
  auto directory = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : directory;
}

// A lock taken on the owner file of `directory`: the descriptor, or -1 when it is held elsewhere
// or cannot be opened. With `create`, a missing file is created.
int takeOwnerLock(const std::string& directory, bool create) {
  const std::string lockPath = directory + "/" + TempDir::kOwnerLockName;
  // A new lock file is locked under another name and then renamed: were it created under its own
  // name, another daemon's sweep could take its lock in the moment before its owner does, and
  // remove the new directory as abandoned.
  const std::string openPath = create ? lockPath + ".new" : lockPath;
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
  const int fd = ::open(openPath.c_str(), flags, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      (create && ::rename(openPath.c_str(), lockPath.c_str()) != 0)) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

constexpr auto kUnlockedDirectoryAge = std::chrono::minutes(1);

// Whether `path` is a directory of this user that no live process uses.
bool abandoned(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return false;
  }
  struct stat lockInfo {};
  const std::string lockPath = path + "/" + TempDir::kOwnerLockName;
  if (::lstat(lockPath.c_str(), &lockInfo) == 0) {
    const int fd = takeOwnerLock(path, false);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }
  const auto age =
      std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(info.st_mtime);
  return age > kUnlockedDirectoryAge && processesWithArgument(path).empty();
}

}  // namespace

Result<TempDir> TempDir::Create(const std::string& prefix) {
  std::string pattern = (temporaryDirectory() / (prefix + "XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    return Fail("failed to create a directory like " + pattern + ": " + ErrnoText(errno));
  }
  TempDir dir;
  dir.path = buffer.data();
  dir.lockFd = takeOwnerLock(dir.path, true);
  if (dir.lockFd < 0) {
    const int error = errno;
    dir.Remove();
    return Fail("failed to lock " + std::string(buffer.data()) + ": " + ErrnoText(error));
  }
  return dir;
}

TempDir::~TempDir() { Remove(); }

TempDir::TempDir(TempDir&& other) noexcept : path(std::move(other.path)), lockFd(other.lockFd) {
  other.path.clear();
  other.lockFd = -1;
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    Remove();
    path = std::move(other.path);
    lockFd = other.lockFd;
    other.path.clear();
    other.lockFd = -1;
  }
  return *this;
}

void TempDir::Remove() {
  if (path.empty()) return;
  // Processes of a browser that was just killed may still write into its profile for a
  // moment, so a removal that leaves something behind is tried again, for a bounded time.
  for (int attempt = 0; attempt < kRemoveAttempts; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (!std::filesystem::exists(path, ec)) break;
    std::this_thread::sleep_for(kRemoveRetryDelay);
  }
  path.clear();
  // Released only now: until the directory is gone, nobody else may take it for abandoned.
  if (lockFd >= 0) ::close(lockFd);
  lockFd = -1;
}

std::vector<std::string> RemoveAbandonedTempDirs(const std::string& prefix) {
  std::vector<std::string> removed;
  if (prefix.empty()) return removed;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(temporaryDirectory(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string path = entry.path().string();
    if (!abandoned(path)) continue;
    std::error_code removeError;
    std::filesystem::remove_all(path, removeError);
    if (!removeError) removed.push_back(path);
  }
  return removed;
}

std::string EmbeddedDriver::ShownUrl() const { return "http://127.0.0.1:" + std::to_string(port); }

Result<EmbeddedDriver> StartChromedriver(const std::string& binary) {
  std::string lastError = "no attempt made";
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    auto port = FreeLoopbackPort();
    if (!port) return Fail(port.error());
    auto secret = NewUrlSecret();
    if (!secret) return Fail(secret.error());
    auto process =
        ChildProcess::Spawn({binary, "--port=" + std::to_string(*port), "--url-base=/" + *secret});
    if (!process) return Fail(process.error());
    std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/" + *secret;
    HttpConnection connection;
    auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    bool ready = false;
    while (!ready && process->Running() && std::chrono::steady_clock::now() < deadline) {
      auto reply = connection.Perform(HttpCall{"GET", url + "/status", "", ""});
      if (reply && reply->status == 200) {
        auto decoded = DecodeJson(reply->body, JsonInput::WholeText);
        const Json* value = decoded ? FindMember(*decoded, "value") : nullptr;
        const Json* isReady = value ? FindMember(*value, "ready") : nullptr;
        ready = isReady != nullptr && isReady->is_boolean() && isReady->get<bool>();
      }
      if (!ready) std::this_thread::sleep_for(kReadyPoll);
    }
    if (ready) return EmbeddedDriver{std::move(*process), *port, std::move(*secret), url};
    lastError = process->Running() ? "not ready within 15 s" : "it exited at start-up";
    process->Stop();
  }
  return Fail("failed to start " + binary + ": " + lastError);
}

}  // namespace solvane::daemon
