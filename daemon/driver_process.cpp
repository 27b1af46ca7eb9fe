#include "daemon/driver_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/json.h"
#include "net/http_client.h"

extern char** environ;

namespace solvane::daemon {

namespace {

std::string errnoText(int error) { return std::strerror(error); }

constexpr auto kReadyTimeout = std::chrono::seconds(15);
constexpr auto kReadyPoll = std::chrono::milliseconds(50);
constexpr int kPortAttempts = 3;
constexpr int kRemoveAttempts = 40;
constexpr auto kRemoveRetryDelay = std::chrono::milliseconds(50);

}  // namespace

Result<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv,
                                         const std::string& outputPath) {
  if (argv.empty()) return Fail("no program to start");
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_setpgroup(&attributes, 0);
  // The daemon blocks SIGINT/SIGTERM to wait for them; the child must start with them open.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  int error = posix_spawn(&child, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return Fail("failed to start " + argv[0] + ": " + errnoText(error));
  return ChildProcess(child);
}

ChildProcess::~ChildProcess() { Stop(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid(other.pid), exitStatus(other.exitStatus) {
  other.pid = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Stop();
    pid = other.pid;
    exitStatus = other.exitStatus;
    other.pid = -1;
  }
  return *this;
}

void ChildProcess::reaped(int status) {
  pid = -1;
  exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool ChildProcess::Running() {
  if (pid <= 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid) {
    reaped(status);
    return false;
  }
  return true;
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (!Running()) return;
  ::kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      reaped(status);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  reaped(status);
}

namespace {

// PIDs of the live processes whose command line contains `marker` (zombies have none).
std::vector<pid_t> processesWithArgument(const std::string& marker) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "cmdline", std::ios::binary);
    std::string commandLine((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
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
  if (fd < 0) return Fail("failed to pick a free port: " + errnoText(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    int error = errno;
    ::close(fd);
    return Fail("failed to pick a free port: " + errnoText(error));
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

Result<TempDir> TempDir::Create(const std::string& prefix) {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / (prefix + "XXXXXX")).string();
  if (ec) pattern = "/tmp/" + prefix + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    return Fail("failed to create a directory like " + pattern + ": " + errnoText(errno));
  }
  TempDir dir;
  dir.path = buffer.data();
  return dir;
}

TempDir::~TempDir() { Remove(); }

TempDir::TempDir(TempDir&& other) noexcept : path(std::move(other.path)) { other.path.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    Remove();
    path = std::move(other.path);
    other.path.clear();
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
}

Result<EmbeddedDriver> StartChromedriver(const std::string& binary) {
  std::string lastError = "no attempt made";
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    auto port = FreeLoopbackPort();
    if (!port) return Fail(port.error());
    auto process = ChildProcess::Spawn({binary, "--port=" + std::to_string(*port)});
    if (!process) return Fail(process.error());
    std::string url = "http://127.0.0.1:" + std::to_string(*port);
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
    if (ready) return EmbeddedDriver{std::move(*process), url};
    lastError = process->Running() ? "not ready within 15 s" : "it exited at start-up";
    process->Stop();
  }
  return Fail("failed to start " + binary + ": " + lastError);
}

}  // namespace solvane::daemon
